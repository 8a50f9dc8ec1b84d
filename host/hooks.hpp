#pragma once
// The one seam through which the widget tree calls the rendering and the
// input, text and window services. A process has one installed set; tests
// install a recording one.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vyx/protocol/host_op.hpp"

typedef struct _VyxView VyxView;
typedef struct _GdkSnapshot GdkSnapshot;
typedef GdkSnapshot GtkSnapshot;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEvent GdkEvent;

namespace vyx::host {

class Hooks {
 public:
  virtual ~Hooks() = default;
  // Paints a view's decoration and then its children. The view's own
  // transform is not applied here: its allocation carries it.
  virtual void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) = 0;
  // Re-captures the backdrops of shader views that lie behind or below the view.
  virtual void invalidate_backdrops(VyxView* view) = 0;

  // Services of the image, canvas, shader, text and input modules that the
  // widget tree calls at fixed points. Without a module they do nothing.
  virtual void create_image_state(VyxView*) {}
  virtual void create_canvas_state(VyxView*) {}
  virtual void create_text_field(VyxView*) {}
  virtual void update_image_resolution(VyxView*) {}
  virtual void shader_view_resized(VyxView*) {}
  virtual void invalidate_view_backdrops(VyxView*) {}
  virtual void update_text_selection(VyxView*) {}
  virtual void install_file_drop(VyxView*, bool /*enabled*/) {}
  virtual void release_hosted_shader(VyxView*) {}
  virtual void update_canvas_variables(VyxView*, const std::vector<UniformUpdate>&) {}
  virtual void apply_shader_uniforms(VyxView*, const std::vector<UniformUpdate>&) {}
  virtual void text_color_css(VyxView*) {}
  // Surface-wide services, keyed by the surface id.
  virtual bool handle_surface_event(uint64_t /*surface*/, GdkEvent*) { return false; }
  virtual void pointer_left_surface(uint64_t /*surface*/) {}
  virtual void reset_input_state(uint64_t /*surface*/) {}
  virtual void teardown_text_selection(uint64_t /*surface*/) {}
  virtual void clear_view_shortcuts(uint64_t /*surface*/) {}
  // The in-window dialogs of the surface, taken out of the dialog list:
  // (host view, dialog widget) pairs.
  virtual std::vector<std::pair<VyxView*, GtkWidget*>> take_open_dialogs(uint64_t /*surface*/) { return {}; }
  virtual void apply_width_requests(uint64_t /*surface*/, float /*width*/, float /*height*/) {}
  virtual void apply_color_scheme(uint64_t /*surface*/) {}
  virtual void update_selection_cursor(uint64_t /*surface*/) {}
  virtual void top_overlay_child(uint64_t /*surface*/) {}
  // Empty when the desktop names none.
  virtual std::string default_font_family() { return {}; }
};

// Draws children only: what a view shows while no painter is installed.
class PlainHooks : public Hooks {
 public:
  void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) override;
  void invalidate_backdrops(VyxView*) override {}
};

// Records every call by node id and paints like PlainHooks.
class RecordingHooks : public PlainHooks {
 public:
  void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) override;
  void invalidate_backdrops(VyxView* view) override;
  std::vector<uint32_t> painted;
  std::vector<uint32_t> backdrops_invalidated;
};

Hooks& hooks();
// Installs `h` (not owned; it must outlive its use), or the plain hooks for null.
void set_hooks(Hooks* h);

}  // namespace vyx::host
