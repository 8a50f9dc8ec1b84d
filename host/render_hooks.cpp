/*
 * Forwards hook calls to the free functions of the modules that do the work. The bodies keep no
 * state; they only adapt arguments, by turning a surface pointer into a reference, dropping a node
 * number, or unpacking a value. Where a module needs a surface and the hook receives a null one,
 * the call does nothing. Calls are passed on at once and in the order they arrive, so any ordering
 * rule of a module reaches the hook's caller unchanged.
 */
#include "host/render_hooks.hpp"

#include "host/canvas/canvas_view.hpp"
#include "host/decor/decor.hpp"
#include "host/input/file_drop.hpp"
#include "host/fps/frame_timing.hpp"
#include "host/image/image_loading.hpp"
#include "host/image/image_paint.hpp"
#include "host/image/image_view.hpp"
#include "host/input/input.hpp"
#include "host/input/scroll_keys.hpp"
#include "host/input/keymap.hpp"
#include "host/text/selectable_view.hpp"
#include "host/shader/shader_view.hpp"
#include "host/surface.hpp"
#include "host/system/system.hpp"
#include "host/system/system_dialog.hpp"
#include "host/text_field/text_input.hpp"
#include "host/text/fonts.hpp"
#include "host/text/text_drawing.hpp"
#include "host/text/text_view.hpp"

namespace vyx::host {

// The host:: prefix is needed here and in the other forwarders. Inside the class, the plain name
// would find the member function first, and the call would not reach the module's function.
void RenderHooks::paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) {
  host::paint_view_decoration(view, snapshot);
}
void RenderHooks::invalidate_backdrops(VyxView* view) { host::invalidate_backdrops(view); }
// A null surface gives false, the same answer as a key that was not handled. The && also keeps the
// pointer from being dereferenced in that case.
bool RenderHooks::handle_scroll_key(Surface* surface, unsigned keyval, unsigned modifiers) {
  return surface && host::handle_scroll_key(*surface, keyval, modifiers);
}
bool RenderHooks::handle_surface_event(Surface& surface, GdkEvent* event) {
  return host::handle_surface_event(surface, event);
}
void RenderHooks::pointer_left_surface(Surface& surface) { host::pointer_left_surface(surface); }
void RenderHooks::reset_input_state(Surface& surface) { host::reset_input_state(surface); }
// Without a surface the request is dropped and not stored, so it has to be made again once there
// is one.
void RenderHooks::install_file_drop(Surface* surface, uint32_t node, bool wants) {
  if (surface) host::install_file_drop(*surface, node, wants);
}
void RenderHooks::enable_text_selection(Surface* surface, VyxView* view) {
  if (surface) host::enable_text_selection(*surface, view);
}
void RenderHooks::update_text_selection(VyxView* view) { host::update_text_selection(view); }
void RenderHooks::update_selection_cursor(Surface& surface) { host::update_selection_cursor(surface); }
void RenderHooks::teardown_text_selection(Surface& surface) { host::teardown_text_selection(surface); }
void RenderHooks::update_pointer_listeners(Surface* surface, VyxView* view) {
  if (surface) host::update_pointer_listeners(*surface, view);
}
void RenderHooks::set_pointer_binding(Surface* surface, VyxView* view, const PointerBinding& binding) {
  if (surface) host::set_pointer_binding(*surface, view, binding);
}
// The node number is unused here. The module gets the command alone, so whatever it needs to know
// must be in the command.
void RenderHooks::set_gesture_responder(Surface* surface, uint32_t, const HostCommand& command) {
  if (surface) host::set_gesture_responder(*surface, command);
}
// Shares its target with invalidate_backdrops above, so a change to that module function affects
// both hooks.
void RenderHooks::invalidate_view_backdrops(VyxView* view) { host::invalidate_backdrops(view); }
void RenderHooks::shader_view_resized(VyxView* view) { host::shader_view_resized(view); }
void RenderHooks::release_hosted_shader(VyxView* view) { host::release_hosted_shader(view); }
void RenderHooks::apply_shader_uniforms(VyxView* view, const std::vector<UniformUpdate>& updates) {
  host::apply_shader_uniforms(view, updates);
}
// Only the surface is checked. A null shader pointer is passed on, and its meaning is left to the
// module.
void RenderHooks::set_view_shader(Surface* surface, VyxView* view,
                                  const std::shared_ptr<const ShaderDescription>& shader) {
  if (surface) host::set_view_shader(*surface, view, shader);
}
void RenderHooks::shader_content_changed(VyxView* view) { host::shader_content_changed(view); }
// Content and layout go on as the shared pointers they came in, so no text is copied here, and
// neither is tested for null.
void RenderHooks::set_view_text(VyxView* view, const std::shared_ptr<const TextContent>& content,
                                const std::shared_ptr<const PositionedText>& layout, const TextOrigin& origin) {
  host::set_view_text(view, content, layout, origin);
}
std::string RenderHooks::default_font_family() { return host::default_font_family(); }

void RenderHooks::run_host_command(Surface* surface, const HostCommand& command) {
  if (surface) host::run_host_command(*surface, command);
}

// Turns the module's prompts into plain pairs, each with the surface's root view first and the
// backdrop second. Two open prompts give two pairs with the same root; none gives an empty vector.
// The pairs hold raw pointers and add no reference.
std::vector<std::pair<VyxView*, GtkWidget*>> RenderHooks::take_open_dialogs(Surface& surface) {
  std::vector<std::pair<VyxView*, GtkWidget*>> taken;
  // The backdrops stay alive on their root until the caller detaches them.
  for (const OpenPrompt& p : host::take_open_dialogs(surface)) {
    taken.emplace_back(surface.root(), p.backdrop.get());
  }
  return taken;
}

void RenderHooks::apply_width_requests(Surface& surface, float width, float height) {
  host::apply_width_requests(surface, width, height);
}

void RenderHooks::top_overlay_child(Surface& surface) { host::top_overlay_child(surface); }

// The list is passed on even when its pointer is null; clearing has its own hook below, which
// takes the surface by reference.
void RenderHooks::set_view_shortcuts(Surface* surface, const std::shared_ptr<const std::vector<ShortcutSpec>>& specs) {
  if (surface) host::set_view_shortcuts(*surface, specs);
}

void RenderHooks::clear_view_shortcuts(Surface& surface) { host::clear_view_shortcuts(surface); }

void RenderHooks::create_text_field(VyxView* view) { host::create_text_field(view); }

// Here the null check is on the props, because they are dereferenced for the call. The surface
// goes on as a pointer and may be null, unlike in most hooks that take one.
void RenderHooks::apply_text_field_props(Surface* surface, VyxView* view,
                                         const std::shared_ptr<const TextFieldProps>& props) {
  if (props) host::apply_text_field_props(surface, view, *props);
}

void RenderHooks::set_text_field_text(VyxView* view, const std::string& text, uint32_t revision) {
  host::set_text_field_text(view, text, revision);
}

void RenderHooks::focus_text_field(VyxView* view) { host::focus_text_field(view); }
void RenderHooks::blur_text_field(VyxView* view) { host::blur_text_field(view); }
void RenderHooks::blur_focused_text(Surface* surface) {
  if (surface) host::blur_focused_text(*surface);
}

void RenderHooks::set_text_field_selection(VyxView* view, uint32_t start, uint32_t end) {
  host::set_text_field_selection(view, start, end);
}

void RenderHooks::scroll_text_field_to(VyxView* view, float y) { host::scroll_text_field_to(view, y); }

// The four numbers fill the Rect in their array order: {8, 4, 120, 24} becomes Rect{8, 4, 120,
// 24}. Reordering the fields of Rect would change the meaning without a compile error.
void RenderHooks::set_text_field_frame(VyxView* view, const std::array<float, 4>& frame) {
  host::set_text_field_frame(view, Rect{frame[0], frame[1], frame[2], frame[3]});
}

void RenderHooks::text_color_css(VyxView* view) { host::text_color_css(view); }
GtkWidget* RenderHooks::text_field_accessible(VyxView* view) { return host::text_field_accessible(view); }
void RenderHooks::log_input_accessory(VyxView* child) { host::log_input_accessory(child); }

void RenderHooks::create_image_state(VyxView* view) { host::create_image_state(view); }
void RenderHooks::create_canvas_state(VyxView* view) { host::create_canvas_state(view); }
// A null surface does not stop the commands: pointer and command list both reach the module as
// they are.
void RenderHooks::apply_canvas_commands(Surface* surface, VyxView* view,
                                        const std::shared_ptr<const CanvasCommandList>& commands) {
  host::apply_canvas_commands(surface, view, commands);
}
void RenderHooks::update_canvas_variables(VyxView* view, const std::vector<UniformUpdate>& updates) {
  host::update_canvas_variables(view, updates);
}
void RenderHooks::update_image_resolution(VyxView* view) { host::update_image_resolution(view); }
// The node number is unused, and the fit is narrowed to eight bits. Values from 0 to 255 survive,
// while 256 would arrive as 0.
void RenderHooks::update_image_view(Surface* surface, VyxView* view, const ImageProps& props,
                                    const std::optional<ImageSource>& source, uint32_t, uint32_t fit) {
  if (surface) host::update_image_view(*surface, view, props, source, uint8_t(fit));
}
// As with the gesture responder, the command goes on without the node number, and only if there is
// a surface.
void RenderHooks::run_image_info_command(Surface* surface, uint32_t, const cmd::ImageInfo& command) {
  if (surface) host::run_image_info_command(*surface, command);
}

}  // namespace vyx::host
