#pragma once
// Navigation of a surface: the hand-over operations the applier calls while
// it applies a batch (they record facts; no transition starts there), the
// steps the navigation modules share, and the pass that reconciles the
// records after every batch and starts the transitions. GTK thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include "host/navigation/nav_state.hpp"
#include "vyx/protocol/host_op.hpp"

namespace vyx::host {

class Surface;

// Hand-over operations; each borrows the surface's NavState for its run.
// A child inserted into a container (after the insertion), or a child
// detached from it (no child).
void note_container_child(Surface& surface, VyxView* container, VyxView* child);
void container_frame_changed(Surface& surface, VyxView* container);
void set_screen_options(Surface& surface, VyxView* view, const vyx::ScreenOptions& options);
// Replaces the normal insertion of a layer: appended to the root view.
void open_nav_layer(Surface& surface, VyxView* layer);
void configure_nav_layer(Surface& surface, VyxView* layer, const vyx::LayerOptions& options);
// Registers the node's effect, or removes it without one.
void set_navigation_effect(Surface& surface, uint32_t node, const std::optional<vyx::op::NavEffectSetting>& setting);
// A deleted node's effect is forgotten at the end of the next pass.
void note_deleted_view(Surface& surface, uint32_t node);
// InsertChild of a screen attachment: it moves to the parent, starts hidden
// and joins the parent's attachment list.
void attach_screen_attachment(Surface& surface, VyxView* parent, VyxView* child);
// Takes a view out of the tree after RemoveChild or DeleteView, with the
// navigation branches for layers, attachments and container children.
void detach_from_tree(Surface& surface, VyxView* view);

void reset_navigation_state(NavState& state);

// Shared steps.
NavScreen& screen_record(NavState& state, VyxView* view);
void show_top_screen(NavState& state, uint32_t container_id);
void update_layer_focusability(NavState& state, Surface& surface);
void refresh_screen_record(NavScreen& record);
std::vector<ViewPtr> child_views(GtkWidget* widget);
VyxView* parent_view(GtkWidget* widget);
// Makes a widget paintable take a new picture of its widget now. It keeps
// that picture after the widget leaves the tree, until its next update.
void refresh_widget_paintable(GdkPaintable* paintable, GtkWidget* widget);
// The paintable drawn at that size; never null.
RenderNodePtr paintable_picture(GdkPaintable* paintable, float width, float height);
// Host translation (0, 0) and transition opacity 1.
void reset_to_rest(VyxView* view);
void set_transition_opacity(VyxView* view, float opacity);

// Size and safe-area insets of a screen (sized like `size_view`) or layer.
void report_screen_insets(NavScreen& record, Surface& surface, VyxView* size_view);
void fit_layer_to_root(NavState& state, Surface& surface, uint32_t layer_id);
void fit_layers_to_root(Surface& surface);

// What an animation kind gives: a style, and a duration unless none.
struct NavAnimation {
  NavStyle style = NavStyle::Slide;
  std::optional<double> duration_ms;
};
NavAnimation nav_animation(uint8_t kind, bool reduce_motion);
// The default of a view without options.
NavAnimation default_nav_animation(bool reduce_motion);
// The node's effect, looked up only while reduced motion is off.
const NavEffect* nav_effect(const NavState& state, const Surface& surface, uint32_t node);
uint8_t screen_animation_kind(const NavScreen& record);
uint8_t layer_animation_kind(const NavLayer& record);

// The pass after each applied batch, before its layout pass.
void sync_navigation(Surface& surface);

}  // namespace vyx::host
