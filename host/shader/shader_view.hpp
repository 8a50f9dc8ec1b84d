#pragma once
// Shader views: a view whose program's frames the surface's shader engine
// renders, fed with the view's size, time, uniforms and input images (its
// content, its backdrop, and the two images of a transition).

#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <vector>

#include "host/gtk/weak_widget.hpp"
#include "host/view/vyx_view.hpp"
#include "vyx/protocol/host_op.hpp"
#include "vyx/shader/shader.hpp"
#include "vyx/shader/shader_engine.hpp"

namespace vyx::host {

class Surface;

// The surface's engine, created on first use.
std::shared_ptr<vyx::ShaderEngine> surface_shader_engine(Surface& surface);

void set_view_shader(Surface& surface, VyxView* view, std::shared_ptr<const vyx::ShaderDescription> shader);
void start_shader_transition(VyxView* view, std::chrono::nanoseconds duration);
void shader_content_changed(VyxView* view);
void shader_view_resized(VyxView* view);
// Removes the program a deleted view had hosted on the root view.
void release_hosted_shader(VyxView* view);
void apply_shader_uniforms(VyxView* view, const std::vector<vyx::UniformUpdate>& updates);
void shader_frame_tick(VyxView* view);

// Painting, called by the decoration painter.
void paint_shader_background(VyxView* view, GtkSnapshot* snapshot);
bool paint_shader_frame(VyxView* view, GtkSnapshot* snapshot);
// Whether the view's program draws in place of its children now.
bool shader_replaces_children(const ViewState& state);

// Backdrops.
void invalidate_backdrops(VyxView* view);
void capture_backdrop_after_paint(VyxView* view);
// Keeps the view on its surface's backdrop list (once) or takes it off.
void register_shader_view(VyxView* view, bool add);

}  // namespace vyx::host
