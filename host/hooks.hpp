#pragma once
// The one seam through which the widget tree calls the rendering and the
// input, text and window services. A host is given its set in its
// configuration and hands it to its surface and views; tests give a
// recording one.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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

class Surface;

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
  // Keyed by node id: a view that is already unregistered loses its target too.
  virtual void install_file_drop(Surface*, uint32_t /*node*/, bool /*wants*/) {}
  virtual void release_hosted_shader(VyxView*) {}
  virtual void update_canvas_variables(VyxView*, const std::vector<UniformUpdate>&) {}
  virtual void apply_shader_uniforms(VyxView*, const std::vector<UniformUpdate>&) {}
  virtual void text_color_css(VyxView*) {}
  // What stands for a text-input view in the accessibility tree (its text
  // box or text widget); null where no text field was made.
  virtual GtkWidget* text_field_accessible(VyxView*) { return nullptr; }
  // Instead of inserting a child into an input-accessory view.
  virtual void log_input_accessory(VyxView* /*child*/) {}

  // What the operation applier hands over, one call per operation or command.
  virtual void set_view_text(VyxView*, const std::shared_ptr<const TextContent>&,
                             const std::shared_ptr<const PositionedText>&, const TextOrigin&) {}
  virtual void apply_text_field_props(Surface*, VyxView*, const std::shared_ptr<const TextFieldProps>&) {}
  virtual void set_text_field_text(VyxView*, const std::string& /*text*/, uint32_t /*revision*/) {}
  virtual void set_text_field_frame(VyxView*, const std::array<float, 4>&) {}
  virtual void focus_text_field(VyxView*) {}
  virtual void blur_text_field(VyxView*) {}
  // Unsets the window focus when a text widget of the surface holds it.
  virtual void blur_focused_text(Surface*) {}
  virtual void set_text_field_selection(VyxView*, uint32_t /*start*/, uint32_t /*end*/) {}
  virtual void scroll_text_field_to(VyxView*, float /*y*/) {}
  virtual void update_image_view(Surface*, VyxView*, const ImageProps&, const std::optional<ImageSource>&,
                                 uint32_t /*node*/, uint32_t /*fit*/) {}
  virtual void run_image_info_command(Surface*, uint32_t /*node*/, const cmd::ImageInfo&) {}
  virtual void set_view_shader(Surface*, VyxView*, const std::shared_ptr<const ShaderDescription>&) {}
  virtual void shader_content_changed(VyxView*) {}
  virtual void apply_canvas_commands(Surface*, VyxView*, const std::shared_ptr<const CanvasCommandList>&) {}
  virtual void enable_text_selection(Surface*, VyxView*) {}
  // Also ends a press or pointer capture that the view's state no longer allows.
  virtual void update_pointer_listeners(Surface*, VyxView*) {}
  virtual void set_pointer_binding(Surface*, VyxView*, const PointerBinding&) {}
  virtual void set_view_shortcuts(Surface*, const std::shared_ptr<const std::vector<ShortcutSpec>>&) {}
  // Gesture responder commands, for registered and unregistered nodes alike.
  virtual void set_gesture_responder(Surface*, uint32_t /*node*/, const HostCommand&) {}
  // Every command the applier does not route itself; answers go to node 1.
  virtual void run_host_command(Surface*, const HostCommand&) {}
  // Sends the display facts again after the display override changed.
  virtual void send_display_info(Surface* surface);
  // Surface-wide services.
  virtual bool handle_surface_event(Surface&, GdkEvent*) { return false; }
  virtual void pointer_left_surface(Surface&) {}
  virtual void reset_input_state(Surface&) {}
  virtual void teardown_text_selection(Surface&) {}
  virtual void clear_view_shortcuts(Surface&) {}
  // The in-window dialogs of the surface, taken out of the dialog list:
  // (host view, dialog widget) pairs.
  virtual std::vector<std::pair<VyxView*, GtkWidget*>> take_open_dialogs(Surface&) { return {}; }
  virtual void apply_width_requests(Surface&, float /*width*/, float /*height*/) {}
  // Mirrors the surface's dark flag into its theme classes.
  virtual void apply_color_scheme(Surface& surface);
  virtual void update_selection_cursor(Surface&) {}
  virtual void top_overlay_child(Surface&) {}
  // Keyboard scrolling from the key controller on the surface's window;
  // answers whether the key was handled (which stops it).
  virtual bool handle_scroll_key(Surface*, unsigned /*keyval*/, unsigned /*modifiers*/) { return false; }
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

// The hooks a view paints and reports through: its surface's, or those a
// test gave it; a bare view draws its children only.
Hooks& view_hooks(VyxView* view);

}  // namespace vyx::host
