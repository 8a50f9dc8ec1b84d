/*
 * Declares the overrides that let code holding a Hooks reach the host's modules without including
 * their headers. The class has no fields, so an instance carries nothing from one call to the
 * next, and what a call changes is kept by the modules or the objects passed in. Hooks that take a
 * surface by reference need a live one, while those that take a pointer accept null.
 */
#pragma once
// The rendering modules behind the widget tree's hooks: view painting,
// backdrops and shader views, and the input, text and window services. A
// host is given an instance in its configuration; hooks of other modules
// derive from it.

#include "host/hooks.hpp"

namespace vyx::host {

// A derived class that overrides one of these replaces the forwarding for that hook. It must call
// the RenderHooks version itself if the module should still run.
class RenderHooks : public Hooks {
 public:
  void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) override;
  void invalidate_backdrops(VyxView* view) override;
  // Does the same as invalidate_backdrops. Both names are virtual, so a subclass that changes the
  // behaviour has to override both.
  void invalidate_view_backdrops(VyxView* view) override;
  void shader_view_resized(VyxView* view) override;
  void release_hosted_shader(VyxView* view) override;
  void apply_shader_uniforms(VyxView* view, const std::vector<UniformUpdate>& updates) override;
  void set_view_shader(Surface* surface, VyxView* view, const std::shared_ptr<const ShaderDescription>& shader) override;
  void shader_content_changed(VyxView* view) override;
  void set_view_text(VyxView* view, const std::shared_ptr<const TextContent>& content,
                     const std::shared_ptr<const PositionedText>& layout, const TextOrigin& origin) override;
  std::string default_font_family() override;
  // False when the surface is null; otherwise the module's own answer.
  bool handle_scroll_key(Surface* surface, unsigned keyval, unsigned modifiers) override;
  bool handle_surface_event(Surface& surface, GdkEvent* event) override;
  void pointer_left_surface(Surface& surface) override;
  void reset_input_state(Surface& surface) override;
  void install_file_drop(Surface* surface, uint32_t node, bool wants) override;
  void enable_text_selection(Surface* surface, VyxView* view) override;
  void update_text_selection(VyxView* view) override;
  void update_selection_cursor(Surface& surface) override;
  void teardown_text_selection(Surface& surface) override;
  void update_pointer_listeners(Surface* surface, VyxView* view) override;
  void set_pointer_binding(Surface* surface, VyxView* view, const PointerBinding& binding) override;
  // The node argument is ignored by this implementation, though a subclass can use it.
  void set_gesture_responder(Surface* surface, uint32_t node, const HostCommand& command) override;
  void run_host_command(Surface* surface, const HostCommand& command) override;
  // The returned widgets are not owned by the vector. The caller must use or detach them while
  // their root still holds them.
  std::vector<std::pair<VyxView*, GtkWidget*>> take_open_dialogs(Surface& surface) override;
  void apply_width_requests(Surface& surface, float width, float height) override;
  void top_overlay_child(Surface& surface) override;
  void set_view_shortcuts(Surface* surface, const std::shared_ptr<const std::vector<ShortcutSpec>>& specs) override;
  void clear_view_shortcuts(Surface& surface) override;
  void create_text_field(VyxView* view) override;
  // Null props make this a no-op, whereas a null surface does not.
  void apply_text_field_props(Surface* surface, VyxView* view,
                              const std::shared_ptr<const TextFieldProps>& props) override;
  void set_text_field_text(VyxView* view, const std::string& text, uint32_t revision) override;
  void focus_text_field(VyxView* view) override;
  void blur_text_field(VyxView* view) override;
  void blur_focused_text(Surface* surface) override;
  void set_text_field_selection(VyxView* view, uint32_t start, uint32_t end) override;
  void scroll_text_field_to(VyxView* view, float y) override;
  void set_text_field_frame(VyxView* view, const std::array<float, 4>& frame) override;
  void text_color_css(VyxView* view) override;
  GtkWidget* text_field_accessible(VyxView* view) override;
  void log_input_accessory(VyxView* child) override;

  void create_image_state(VyxView* view) override;
  void create_canvas_state(VyxView* view) override;
  // Can be called without a surface; the call is still forwarded.
  void apply_canvas_commands(Surface* surface, VyxView* view,
                             const std::shared_ptr<const CanvasCommandList>& commands) override;
  void update_canvas_variables(VyxView* view, const std::vector<UniformUpdate>& updates) override;
  void update_image_resolution(VyxView* view) override;
  // An empty source is forwarded too and does not skip the update. The fit must lie within 0 to
  // 255, since only its low eight bits are used.
  void update_image_view(Surface* surface, VyxView* view, const ImageProps& props,
                         const std::optional<ImageSource>& source, uint32_t node, uint32_t fit) override;
  // Does nothing without a surface, and returns no sign of it, so a caller that waits for a result
  // must check first.
  void run_image_info_command(Surface* surface, uint32_t node, const cmd::ImageInfo& command) override;
};

}  // namespace vyx::host
