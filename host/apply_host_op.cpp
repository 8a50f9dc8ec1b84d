/*
 * Turns one host operation into changes to the surface's views. apply_host_op visits the
 * operation's type: tree, frame and surface-wide operations have their own functions, commands go
 * to run_command, and the rest pass through apply_to_view, which looks up the target view first.
 * Views are owned through the registry in ApplierState, which also keeps the pending layout
 * animation that later insert, remove, delete and frame operations read. Text, image, canvas,
 * shader and pointer work is handed to the surface's Hooks, so the order of calls here decides
 * what those hooks see.
 */
#include "host/apply_host_op.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <string>

#include "host/accessibility.hpp"
#include "host/hit_testing.hpp"
#include "host/hooks.hpp"
#include "host/layout_animation.hpp"
#include "host/log.hpp"
#include "host/native_views.hpp"
#include "host/navigation.hpp"
#include "host/scroll_ops.hpp"
#include "host/surface.hpp"
#include "host/vyx_view.hpp"
#include "host/widget_tree.hpp"

namespace vyx::host {

namespace {

// Two overloads, because some functions below hold the surface as a pointer and others as a
// reference.
Hooks& applier_hooks(const Surface* surface) { return surface->hooks(); }
Hooks& applier_hooks(const Surface& surface) { return surface.hooks(); }

// The view gets its pending role and its kind-specific state before it enters the registry, so no
// later operation can find it half set up. Kinds without a case need no extra state here.
void create(ApplierState& state, Surface* surface, const op::CreateView& op) {
  ViewPtr view = create_view(op.id, op.kind, surface->shared_from_this());
  apply_pending_role(state, view.get());
  switch (op.kind) {
    case ViewKind::Image: applier_hooks(surface).create_image_state(view.get()); break;
    case ViewKind::TextInput: applier_hooks(surface).create_text_field(view.get()); break;
    case ViewKind::Canvas: applier_hooks(surface).create_canvas_state(view.get()); break;
    case ViewKind::WebViewPlaceholder:
    case ViewKind::NativeComponent:
    case ViewKind::Video: create_native_entry(*surface, view.get()); break;
    default: break;
  }
  // The view registered before under this id stays where it is in the tree.
  ViewPtr previous = state.registry.add(op.id, std::move(view));
}

void insert(ApplierState& state, Surface& surface, const op::InsertChild& op) {
  VyxView* parent = mounted_view(state.registry, op.parent);
  VyxView* child = mounted_view(state.registry, op.child);
  // An insert that names a view which cannot be found is dropped without an error.
  if (!parent || !child) return;
  // These three kinds are not placed among the parent's children here: each has its own handling
  // and returns before insert_child and the appear animation.
  switch (view_kind(child)) {
    case ViewKind::NavigationLayer: open_nav_layer(surface, child); return;
    case ViewKind::ScreenAttachment: attach_screen_attachment(surface, parent, child); return;
    case ViewKind::InputAccessory: applier_hooks(surface).log_input_accessory(child); return;
    default: break;
  }
  // The sibling is looked up only when the operation carries one, and it is checked against this
  // parent, since a view elsewhere in the tree gives no position among the parent's children.
  VyxView* before = op.has_before ? sibling_if_child(find_view(state.registry, op.before), parent) : nullptr;
  insert_child(parent, child, before);
  // Runs after insertion, so the view already has its place in the tree when the animation starts.
  animate_appear(surface, child, state.pending_layout_animation);
  if (view_kind(parent) == ViewKind::NavigationContainer) note_container_child(surface, parent, child);
}

// Takes the view out of the tree but leaves it in the registry, so a later insert can use the same
// id again. Deleting for good is a separate operation.
void remove(ApplierState& state, Surface& surface, const op::RemoveChild& op) {
  VyxView* view = mounted_view(state.registry, op.id);
  if (!view) return;
  // The text selection is updated while the view is still in the tree.
  applier_hooks(surface).update_text_selection(view);
  // Given up first: GTK would hand the focus of a widget that leaves the
  // window to the first focusable widget it finds.
  release_focus_within(GTK_WIDGET(view));
  // When an exit animation takes the view over, it stays in the tree for now; otherwise it is
  // detached at once.
  if (!animate_exit(surface, view, state.pending_layout_animation)) detach_from_tree(surface, view);
}

void remove_for_good(ApplierState& state, Surface* surface, const op::DeleteView& op) {
  // This and the next call work from the id alone, so they run even when no view is registered
  // under it.
  applier_hooks(surface).install_file_drop(surface, op.id, false);
  note_deleted_view(*surface, op.id);
  // Ownership moves from the registry to this local pointer, which keeps the view alive through
  // the clean-up below and frees the id at once.
  ViewPtr view = state.registry.take(op.id);
  if (!view) return;
  applier_hooks(surface).update_text_selection(view.get());
  remove_native_view(*surface, op.id);
  applier_hooks(surface).release_hosted_shader(view.get());
  // An exiting view stays in the tree, alive through its parent, until its exit ends.
  if (animate_exit(*surface, view.get(), state.pending_layout_animation)) return;
  // No exit is running on this path, so what is left of the view's animation is dropped before the
  // view leaves the tree.
  drop_animation(view.get());
  detach_from_tree(*surface, view.get());
}

// NaN counts as different even from NaN, so a size that is not a number still leads to a new
// allocation.
bool differs(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

// Stores the new frame, then lays out, animates and informs the code for the view's kind, in that
// order. The animation needs the previous frame, so it is carried out of the block that replaces
// it.
void set_frame(ApplierState& state, Surface& surface, const op::SetFrame& op) {
  // Frames sent for view 1 are ignored.
  if (op.id == 1) return;
  VyxView* view = mounted_view(state.registry, op.id);
  if (!view) return;
  ViewKind kind = view_kind(view);
  Rect frame{op.x, op.y, op.width, op.height};
  // A frame that a running animation is already heading for changes nothing.
  const std::optional<Rect> end = animation_end_frame(view);
  Rect previous;
  {
    auto s = view_state_mut(view);
    // A navigation layer keeps the position it has and takes only the size. With a stored x of
    // 300, an operation with x 0 and width 400 leaves x at 300 and sets the width to 400.
    if (kind == ViewKind::NavigationLayer) {
      frame.x = s->frame.x;
      frame.y = s->frame.y;
    }
    // With an animation running, its end frame is compared instead of the stored one. A frame
    // equal to the stored one therefore still counts as a change when the animation is heading
    // elsewhere.
    if (end.value_or(s->frame) == frame) return;
    // The size is compared with the frame stored before this operation.
    previous = std::exchange(s->frame, frame);
    // A move without a change of size asks for no new allocation here; relayout_view still runs
    // for it.
    if (differs(previous.width, frame.width) || differs(previous.height, frame.height)) {
      gtk_widget_queue_allocate(GTK_WIDGET(view));
    }
  }
  relayout_view(view);
  animate_frame_change(surface, view, previous, state.pending_layout_animation);
  switch (kind) {
    case ViewKind::Image: applier_hooks(surface).update_image_resolution(view); break;
    case ViewKind::NavigationContainer: container_frame_changed(surface, view); break;
    case ViewKind::Canvas:
      // Canvas content is marked dirty even for a pure move, and the backdrops that may show it
      // are invalidated with it.
      set_content_dirty(view, true);
      gtk_widget_queue_draw(GTK_WIDGET(view));
      applier_hooks(surface).invalidate_view_backdrops(view);
      break;
    default: applier_hooks(surface).shader_view_resized(view); break;
  }
}

void set_interaction_flags(Surface* surface, VyxView* view, uint16_t flags) {
  {
    auto s = view_state_mut(view);
    s->interaction_flags = flags;
    // Pressed and hovered drop out when no longer tracked; focus always stays.
    s->interaction_state &= static_cast<uint16_t>(flags | kInteractionFocused);
  }
  // Runs after the flags are stored, so the listeners can be derived from the new ones.
  applier_hooks(surface).update_pointer_listeners(surface, view);
}

void set_style(Surface* surface, VyxView* view, const std::shared_ptr<const Style>& style) {
  // An operation without a style leaves the current one in place.
  if (!style) return;
  bool flags_changed;
  SharedRecord<ViewStyle> previous;
  {
    auto s = view_state_mut(view);
    // Has to be read before the exchange below, which puts the new style where the old one was.
    flags_changed = s->style->style_flags != style->style_flags;
    // The old style is kept alive here, because the animation and the hidden check compare it with
    // the new one after the swap.
    previous = std::exchange(s->style, style);
  }
  set_view_cursor(view, false);
  animate_style_change(*surface, view, *previous);
  refresh_if_hidden_changed(view, previous->hidden);
  // Listeners are refreshed only when the style's flags differ, unlike the cursor, selection and
  // layout, which follow every style.
  if (flags_changed) applier_hooks(surface).update_pointer_listeners(surface, view);
  applier_hooks(surface).enable_text_selection(surface, view);
  relayout_view(view);
}

void set_text(const Surface& surface, VyxView* view, const op::SetText& op) {
  // Taken as a shared pointer before the hook replaces the text, so the old content stays alive
  // for the animation to start from.
  std::shared_ptr<const TextContent> previous = view_state(view)->text;
  applier_hooks(surface).set_view_text(view, op.content, op.layout, op.origin);
  animate_text_change(surface, view, previous, op.content);
  // The selection is updated against the new text, and the change is announced last, once the view
  // holds it.
  applier_hooks(surface).update_text_selection(view);
  announce_text_change(view);
}

void set_event_mask(Surface* surface, VyxView* view, const op::SetEventMask& op) {
  // The mask is stored first, because the calls that follow depend on what the view listens for.
  view_state_mut(view)->event_mask = op.mask;
  // One call covers both directions: file drop is installed when the mask contains it and taken
  // away when it does not.
  applier_hooks(surface).install_file_drop(surface, op.id, op.mask.has(ViewEventKind::FileDrop));
  applier_hooks(surface).update_pointer_listeners(surface, view);
  set_view_cursor(view, false);
  // Pressability decides some roles.
  refresh_accessibility(view);
}

void set_view_props(Surface* surface, VyxView* view, const std::shared_ptr<const ViewProps>& props) {
  if (!props) return;
  // GTK skips a widget that cannot be a target when it looks for the one under the pointer, so the
  // event goes to what lies behind it.
  gtk_widget_set_can_target(GTK_WIDGET(view), props->pointer_events != PointerEvents::None);
  view_state_mut(view)->props = props;
  applier_hooks(surface).enable_text_selection(surface, view);
  set_view_cursor(view, false);
  apply_widget_name(view);
}

void set_display_override(ApplierState& state, Surface* surface, uint8_t mode) {
  // Repeating the current mode sends nothing, so display information goes out only on a real
  // change.
  if (state.display_override == mode) return;
  state.display_override = mode;
  applier_hooks(surface).send_display_info(surface);
}

// A view that the framework no longer calls focused gives the window's focus up.
void release_view_focus(VyxView* view) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  // Only focus held by the view itself is given up; if another widget has it, the window's focus
  // is left alone. A view outside a window has no root and is skipped.
  if (root && gtk_root_get_focus(root) == GTK_WIDGET(view)) gtk_root_set_focus(root, nullptr);
}

// The view may be null, since some commands work without one, so each branch decides for itself.
// Commands with no branch of their own go to run_host_command.
void run_command(ApplierState& state, Surface* surface, const op::Command& op) {
  VyxView* view = find_view(state.registry, op.id);
  std::visit(
      [&](const auto& command) {
        using C = std::decay_t<decltype(command)>;
        const bool text_input = view && view_kind(view) == ViewKind::TextInput;
        if constexpr (std::is_same_v<C, cmd::Focus>) {
          if (view) applier_hooks(surface).focus_text_field(view);
        } else if constexpr (std::is_same_v<C, cmd::Blur>) {
          // A blur that does not target a text input still blurs the focused text, even when no
          // view is registered under the id.
          if (text_input) {
            applier_hooks(surface).blur_text_field(view);
          } else {
            if (view) release_view_focus(view);
            applier_hooks(surface).blur_focused_text(surface);
          }
        } else if constexpr (std::is_same_v<C, cmd::ScrollTo>) {
          if (text_input) {
            applier_hooks(surface).scroll_text_field_to(view, command.y);
          } else if (view) {
            scroll_to_command(*surface, view, command);
          }
        } else if constexpr (std::is_same_v<C, cmd::ScrollToIndex> || std::is_same_v<C, cmd::ZoomTo>) {
          // Recognised but not carried out: on a view that scrolls, only a debug line is written.
          if (view && view_state(view)->scroll) {
            log::debug(log::kScroll, [&] { return "scroll command " + std::to_string(C::kTag) + " is not supported"; });
          }
        } else if constexpr (std::is_same_v<C, cmd::ScrollToEnd>) {
          if (view && !text_input) scroll_to_end_command(*surface, view, command);
        } else if constexpr (std::is_same_v<C, cmd::Reload> || std::is_same_v<C, cmd::GoBack> ||
                             std::is_same_v<C, cmd::GoForward> || std::is_same_v<C, cmd::StopLoading> ||
                             std::is_same_v<C, cmd::InjectJavaScript> || std::is_same_v<C, cmd::PostMessage> ||
                             std::is_same_v<C, cmd::Seek> || std::is_same_v<C, cmd::Native>) {
          if (view) native_view_command(*surface, view, op.command);
        } else if constexpr (std::is_same_v<C, cmd::SetJsResponder> || std::is_same_v<C, cmd::ClearJsResponder>) {
          // Passed on with the id and without a check for the view, so the responder can be
          // changed or cleared even if the view is gone.
          applier_hooks(surface).set_gesture_responder(surface, op.id, op.command);
        } else if constexpr (std::is_same_v<C, cmd::SetSelection>) {
          if (view) applier_hooks(surface).set_text_field_selection(view, command.start, command.end);
        } else if constexpr (std::is_same_v<C, cmd::ImageInfo>) {
          applier_hooks(surface).run_image_info_command(surface, op.id, command);
        } else if constexpr (std::is_same_v<C, cmd::AccessibilityFocus>) {
          if (view) gtk_widget_grab_focus(GTK_WIDGET(view));
        } else {
          applier_hooks(surface).run_host_command(surface, op.command);
        }
      },
      op.command);
}

// Operations that name one target view: nothing happens for an unregistered id.
template <typename Op>
void apply_to_view(ApplierState& state, Surface* surface, const Op& op) {
  // This single lookup serves all the branches below, so they can rely on a view that is not null.
  VyxView* view = mounted_view(state.registry, op.id);
  if (!view) return;
  if constexpr (std::is_same_v<Op, op::SetInteractionFlags>) {
    set_interaction_flags(surface, view, op.flags);
  } else if constexpr (std::is_same_v<Op, op::SetDescendantBounds>) {
    view_state_mut(view)->descendant_bounds = op.bounds;
  } else if constexpr (std::is_same_v<Op, op::SetStyle>) {
    set_style(surface, view, op.style);
  } else if constexpr (std::is_same_v<Op, op::SetText>) {
    set_text(*surface, view, op);
  } else if constexpr (std::is_same_v<Op, op::SetEventMask>) {
    set_event_mask(surface, view, op);
  } else if constexpr (std::is_same_v<Op, op::SetImage>) {
    applier_hooks(surface).update_image_view(surface, view, op.props, op.source, op.id, op.fit);
  } else if constexpr (std::is_same_v<Op, op::SetCanvasCommands>) {
    applier_hooks(surface).apply_canvas_commands(surface, view, op.commands);
  } else if constexpr (std::is_same_v<Op, op::SetShader>) {
    applier_hooks(surface).set_view_shader(surface, view, op.shader);
  } else if constexpr (std::is_same_v<Op, op::SetShaderUniforms>) {
    applier_hooks(surface).apply_shader_uniforms(view, op.uniforms);
  } else if constexpr (std::is_same_v<Op, op::RedrawShader>) {
    applier_hooks(surface).shader_content_changed(view);
  } else if constexpr (std::is_same_v<Op, op::SetPointerBinding>) {
    applier_hooks(surface).set_pointer_binding(surface, view, op.binding);
  } else if constexpr (std::is_same_v<Op, op::SetViewProps>) {
    set_view_props(surface, view, op.props);
  } else if constexpr (std::is_same_v<Op, op::SetAccessibilityLabel>) {
    set_accessibility_label(view, op.label);
  } else if constexpr (std::is_same_v<Op, op::SetTextInputProps>) {
    applier_hooks(surface).apply_text_field_props(surface, view, op.props);
  } else if constexpr (std::is_same_v<Op, op::SetTextInputValue>) {
    applier_hooks(surface).set_text_field_text(view, op.text, op.revision);
  } else if constexpr (std::is_same_v<Op, op::SetTextInputLayout>) {
    applier_hooks(surface).set_text_field_frame(view, op.values);
  } else if constexpr (std::is_same_v<Op, op::SetScrollAxes>) {
    set_scroll_axes(*surface, view, op);
  } else if constexpr (std::is_same_v<Op, op::SetContentSize>) {
    set_content_size(*surface, view, op);
  } else if constexpr (std::is_same_v<Op, op::ShiftScrollOffset>) {
    shift_scroll_offset(*surface, view, op);
  } else if constexpr (std::is_same_v<Op, op::SetStickyHeaders>) {
    set_sticky_headers(*surface, state, view, op);
  } else if constexpr (std::is_same_v<Op, op::SetScrollConfig>) {
    set_scroll_config(*surface, view, op);
  } else if constexpr (std::is_same_v<Op, op::SetRefreshing>) {
    set_refreshing(*surface, view, op);
  } else if constexpr (std::is_same_v<Op, op::SetMediaSource>) {
    apply_media_props(*surface, view, op.props);
  } else if constexpr (std::is_same_v<Op, op::MountNativeComponent>) {
    mount_native_component(*surface, view, op.name);
  } else if constexpr (std::is_same_v<Op, op::UpdateNativeComponent>) {
    set_native_props(*surface, view, op.entries);
  } else if constexpr (std::is_same_v<Op, op::SetNavigationOptions>) {
    if (op.options) set_screen_options(*surface, view, *op.options);
  } else {
    // Reached for the one remaining type. An operation added to the variant without a branch of
    // its own stops the build here instead of being dropped silently.
    static_assert(std::is_same_v<Op, op::ConfigureNavigationLayer>);
    configure_nav_layer(*surface, view, op.options);
  }
}

}  // namespace

void apply_host_op(ApplierState& state, const std::shared_ptr<Surface>& surface_handle, const vyx::HostOp& host_op) {
  // A plain pointer is enough for the calls below, as the caller's shared pointer keeps the
  // surface alive during the operation.
  Surface* surface = surface_handle.get();
  std::visit(
      [&](const auto& op) {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, op::CreateView>) {
          create(state, surface, op);
        } else if constexpr (std::is_same_v<Op, op::InsertChild>) {
          insert(state, *surface, op);
        } else if constexpr (std::is_same_v<Op, op::RemoveChild>) {
          remove(state, *surface, op);
        } else if constexpr (std::is_same_v<Op, op::DeleteView>) {
          remove_for_good(state, surface, op);
        } else if constexpr (std::is_same_v<Op, op::SetFrame>) {
          set_frame(state, *surface, op);
        } else if constexpr (std::is_same_v<Op, op::SetHostFlag>) {
          state.host_flag = op.flag;
        } else if constexpr (std::is_same_v<Op, op::SetDisplayOverride>) {
          set_display_override(state, surface, op.mode);
        } else if constexpr (std::is_same_v<Op, op::SetShortcuts>) {
          applier_hooks(surface).set_view_shortcuts(surface, op.shortcuts);
        } else if constexpr (std::is_same_v<Op, op::SetLayoutAnimation>) {
          // Only stored here; the insert, remove, delete and frame operations that come after it
          // read it, so its place in the batch matters.
          state.pending_layout_animation = op.config;
        } else if constexpr (std::is_same_v<Op, op::SetNavigationState>) {
          // Goes by id and is not looked up in the registry first, unlike the operations in
          // apply_to_view.
          set_navigation_effect(*surface, op.id, op.effect);
        } else if constexpr (std::is_same_v<Op, op::LayoutTreeOnly25> || std::is_same_v<Op, op::LayoutTreeOnly30> ||
                             std::is_same_v<Op, op::Ignored38>) {
          // Only the layout tree reads these.
        } else if constexpr (std::is_same_v<Op, op::Command>) {
          run_command(state, surface, op);
        } else {
          apply_to_view(state, surface, op);
        }
      },
      host_op);
}

}  // namespace vyx::host
