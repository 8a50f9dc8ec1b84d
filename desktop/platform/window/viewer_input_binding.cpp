/*
 * Feeds GTK keyboard, pointer, scroll and pinch events from a picture widget into an InputCapture,
 * which passes them to the transport, and hands desktop shortcuts to the remote side while its
 * gate is open. Keys go through an input method first, so a press ends up as a key or as committed
 * text. The callbacks share one binding object: they borrow its capture briefly, submit, end the
 * borrow, then report the outcome. viewer_surface_controllers builds the binding,
 * inhibit_viewer_shortcuts attaches a window, sync_input_focus supplies the stream and frame size,
 * and teardown undoes it all.
 */
#include "desktop/platform/window/viewer_input_binding.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/cell/borrow_cell.hpp"
#include "common/glib/glib_ptr.hpp"

namespace corvanta::viewer {

namespace {

namespace ev = desktop::input_event;

// Marks "no key waiting". gdk_keyval_to_unicode gives 0 for keys without a character, such as
// arrows, so 0 cannot serve as the marker.
constexpr int32_t kNoBindingPendingKey = -2;
constexpr guint kBindingShift = GDK_SHIFT_MASK;
constexpr guint kBindingLock = GDK_LOCK_MASK;
constexpr guint kBindingControl = GDK_CONTROL_MASK;
constexpr guint kBindingAlt = GDK_ALT_MASK;
constexpr guint kBindingSuper = GDK_SUPER_MASK;

// The key press waiting for the input method's verdict.
struct BindingPendingKey {
  // The capture's epoch at the press. A commit that arrives after the epoch has moved on is
  // dropped.
  uint64_t epoch = 0;
  int32_t character = kNoBindingPendingKey;  // lower case
  uint32_t key_code = 0;
  // Whether a preedit was showing before the input method saw this key. It is compared with the
  // state afterwards.
  bool composing = false;
  bool caps_lock = false;
  // Control, Alt or Super was down. Shift does not count, because it is part of typing an ordinary
  // character.
  bool modified = false;
};

}  // namespace

// Must be owned by a shared_ptr, because the clipboard read takes a weak_from_this. Signal
// handlers get a raw pointer to it instead, so teardown has to disconnect them before the object
// goes.
class ViewerInputBinding : public std::enable_shared_from_this<ViewerInputBinding> {
 public:
  // Takes its own reference on the picture but connects nothing. The weak reference to the window
  // is still uninitialised here; viewer_surface_controllers initialises it straight after
  // construction.
  ViewerInputBinding(GtkPicture* picture, TransportHandle transport, InputOutcomeCell outcome)
      : capture("viewer input state", InputCapture(std::move(transport), kViewerWindowCapabilities)),
        picture(GTK_WIDGET(g_object_ref(picture))),
        outcome(std::move(outcome)) {}
  ~ViewerInputBinding();

  BorrowCell<InputCapture> capture;
  glib::ObjectPtr<GtkWidget> picture;
  InputOutcomeCell outcome;
  std::vector<GtkEventController*> controllers;
  glib::ObjectPtr<GtkIMContext> im;
  GWeakRef window{};
  gulong active_handler = 0;
  gulong close_handler = 0;
  GdkToplevel* toplevel = nullptr;  // held by a reference of ours
  gulong inhibited_handler = 0;
  GCancellable* paste = nullptr;  // held by a reference of ours
  // Zero until sync_input_focus stores a size. Meanwhile binding_picture_rect asks the paintable.
  uint32_t frame_width = 0, frame_height = 0;
  // The capture's epoch at the last click on the frame. When it equals the current epoch, the user
  // has clicked since the release combination, and focus may resume input.
  uint64_t click_epoch = 0;
  // The hold set by the release combination. A click on the frame clears it; gaining focus does
  // not.
  bool focus_lost = false;
  // While true, a focus-enter event does not try to resume input. A click on the frame sets it
  // back to false.
  bool focus_entered = false;
  bool natural_scroll = false;
  bool composing = false;
  bool supported_backend = false;
  double zoom_scale = 1.0;
  BindingPendingKey pending;
  // Keys whose press the capture accepted. A repeat is recognised by its key code being here, and
  // a release is sent just for codes found here.
  std::set<uint32_t> held_key_codes;
  // Remote button codes whose press was accepted, so that a release without such a press is not
  // forwarded.
  std::set<uint8_t> pressed_buttons;
  bool torn_down = false;

  // Writes the status into the shared cell when it is worth reporting. A null cell drops it.
  void notify(const InputOutcome& result) const {
    if (reportable(result) && outcome) *outcome = result.status;
  }
  // Cancelling does not stop the callback: on_binding_paste_read still runs, sees the cancelled
  // error and sends nothing. The pointer is cleared here, so a second call does nothing.
  void cancel_paste() {
    if (!paste) return;
    g_cancellable_cancel(paste);
    g_clear_object(&paste);
  }
  // Returns a strong reference, or null once the window is gone. The caller must unref it.
  GtkWindow* current_window() { return static_cast<GtkWindow*>(g_weak_ref_get(&window)); }
  void teardown();
};

namespace {

// True for a failure whose status is kDone or kUnavailable. The key handler then returns FALSE, so
// GTK can use the key itself.
bool binding_outcome_not_ours(const InputOutcome& result) {
  return result.failed && (result.status == input_status::kDone || result.status == input_status::kUnavailable);
}

// Null while the widget is outside a window or its window has no surface yet.
GdkSurface* binding_surface_of(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  return native ? gtk_native_get_surface(native) : nullptr;
}

// Null as well when the picture sits in a popup, whose surface is not a toplevel.
GdkToplevel* binding_toplevel_of(GtkWidget* widget) {
  GdkSurface* surface = binding_surface_of(widget);
  return surface && GDK_IS_TOPLEVEL(surface) ? GDK_TOPLEVEL(surface) : nullptr;
}

// Looks the toplevel up from the picture rather than using the stored one, so it also works when
// no window has been attached.
void restore_binding_shortcuts(ViewerInputBinding& binding) {
  if (GdkToplevel* toplevel = binding_toplevel_of(binding.picture.get())) gdk_toplevel_restore_system_shortcuts(toplevel);
}

// Inhibits the toplevel's shortcuts when the keyboard gate is open and they
// are not inhibited already.
void inhibit_binding_for_event(ViewerInputBinding& binding, GdkEvent* event) {
  if (!binding.capture.borrow()->ready()) return;
  GdkToplevel* toplevel = binding_toplevel_of(binding.picture.get());
  if (!toplevel) return;
  gboolean inhibited = FALSE;
  g_object_get(toplevel, "shortcuts-inhibited", &inhibited, nullptr);
  if (!inhibited) gdk_toplevel_inhibit_system_shortcuts(toplevel, event);
}

// For callers that have no event at hand. The borrow in the condition has ended before the GDK
// call, which matters because a change of the property can run on_binding_shortcuts_inhibited, and
// that borrows the capture for writing.
void inhibit_binding_if_allowed(ViewerInputBinding& binding) {
  if (binding.toplevel && binding.capture.borrow()->ready()) {
    gdk_toplevel_inhibit_system_shortcuts(binding.toplevel, nullptr);
  }
}

// The area the remote frame is drawn in (contain fit), or none.
std::optional<PictureRect> binding_picture_rect(const ViewerInputBinding& binding) {
  uint32_t frame_w = binding.frame_width;
  uint32_t frame_h = binding.frame_height;
  // No size from the stream yet, so the paintable's own is used. It may report 0 for an unknown
  // size, which leads to no rectangle below.
  if (frame_w == 0 || frame_h == 0) {
    if (GdkPaintable* paintable = gtk_picture_get_paintable(GTK_PICTURE(binding.picture.get()))) {
      frame_w = static_cast<uint32_t>(std::max(0, gdk_paintable_get_intrinsic_width(paintable)));
      frame_h = static_cast<uint32_t>(std::max(0, gdk_paintable_get_intrinsic_height(paintable)));
    }
  }
  const double w = gtk_widget_get_width(binding.picture.get());
  const double h = gtk_widget_get_height(binding.picture.get());
  if (frame_w == 0 || frame_h == 0 || !std::isfinite(w) || !std::isfinite(h) || w == 0 || h == 0) return std::nullopt;
  const double by_width = w / frame_w;
  const double by_height = h / frame_h;
  // The smaller ratio keeps the whole frame visible. A 1600x900 frame in an 800x600 widget gives
  // 0.5 and 0.667; 0.5 wins, the frame is drawn at 800x450, and the rectangle starts at (0, 75)
  // with a 75 pixel margin above and below.
  const double scale = std::isnan(by_height) ? by_width : std::min(by_width, by_height);
  const double width = frame_w * scale;
  const double height = frame_h * scale;
  return PictureRect{(w - width) / 2, (h - height) / 2, width, height};
}

// Extra buttons, such as back and forward, have no code here; their events are left to GTK.
std::optional<uint8_t> binding_button_code(guint gdk_button) {
  switch (gdk_button) {
    case GDK_BUTTON_PRIMARY: return desktop::pointer_button::Primary;
    case GDK_BUTTON_MIDDLE: return desktop::pointer_button::Middle;
    case GDK_BUTTON_SECONDARY: return desktop::pointer_button::Secondary;
    default: return std::nullopt;
  }
}

// Forgets the local record and sends nothing. Callers follow it with release_binding_capture,
// which tells the remote side. Resetting the character is enough to void the pending key, since
// that is the field tested.
void clear_binding_pending_input(ViewerInputBinding& binding) {
  binding.pressed_buttons.clear();
  binding.held_key_codes.clear();
  binding.pending.character = kNoBindingPendingKey;
}

// Lets go of everything held and reports what is worth reporting.
InputOutcome release_binding_capture(ViewerInputBinding& binding, uint8_t reason) {
  InputOutcome result;
  {
    // The borrow is confined to this block so that it has ended before the outcome is published.
    auto capture = binding.capture.borrow_mut();
    capture->set_reactivate(false);
    result = capture->release_all_input(reason);
  }
  binding.notify(result);
  return result;
}

// ---- keys ----------------------------------------------------------------

InputOutcome send_binding_text(ViewerInputBinding& binding, const std::string& text) {
  auto capture = binding.capture.borrow_mut();
  if (!capture->text_allowed()) return {true, 0};
  // The limit counts UTF-8 bytes, not characters. Text over it is refused whole rather than cut.
  if (text.empty() || text.size() > kMaxPasteBytes) return {true, 1};
  return capture->submit_viewer_input(ev::Text{text});
}

// A committed character that is the pressed key's own goes as that key,
// held until its release.
void replay_binding_committed_key(ViewerInputBinding& binding, const BindingPendingKey& key) {
  InputOutcome result;
  {
    auto capture = binding.capture.borrow_mut();
    result = capture->submit_key(key.key_code, true, false, key.caps_lock);
  }
  // Recorded as held so that the physical release, which arrives later as a key event, finds the
  // code and sends the matching key up.
  if (!result.failed && result.status == input_status::kDone) binding.held_key_codes.insert(key.key_code);
  binding.notify(result);
}

// Can run inside gtk_im_context_filter_keypress, while on_binding_key_pressed is still on the
// stack. Taking the pending key out here is how that function learns that the press has been dealt
// with.
void on_binding_im_commit(GtkIMContext*, const char* text, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  const std::string committed = text ? text : "";
  const BindingPendingKey key = std::exchange(binding.pending, BindingPendingKey{});
  // No key is waiting, for instance when a candidate is picked with the mouse, so the text is sent
  // as it is.
  if (key.character == kNoBindingPendingKey) {
    if (!committed.empty()) binding.notify(send_binding_text(binding, committed));
    return;
  }
  if (key.epoch != binding.capture.borrow()->input_epoch()) return;  // stale: dropped
  switch (classify_commit_text(committed, key.character, key.modified)) {
    case CommitText::Nothing: return;
    case CommitText::KeyCharacter: replay_binding_committed_key(binding, key); return;
    case CommitText::Text: binding.notify(send_binding_text(binding, committed)); return;
  }
}

// A non-empty preedit string means a composition is under way. The key handler reads this flag
// before and after the input method has seen a key.
void on_binding_im_preedit_changed(GtkIMContext* im, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  gchar* preedit = nullptr;
  gtk_im_context_get_preedit_string(im, &preedit, nullptr, nullptr);
  binding.composing = preedit && preedit[0] != '\0';
  g_free(preedit);
}

// Travels with the asynchronous clipboard read. The weak pointer lets the binding be destroyed
// while the read is running, and the epoch lets paste_text see which input period the paste was
// started in.
struct BindingPasteRead {
  std::weak_ptr<ViewerInputBinding> binding;
  uint64_t epoch;
};

void on_binding_paste_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BindingPasteRead> read = glib::take_box<BindingPasteRead>(data);
  GError* error = nullptr;
  gchar* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &error);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  std::shared_ptr<ViewerInputBinding> binding = read->binding.lock();
  // Must return before the paste field is cleared: after a cancelled read, that field may already
  // hold the cancellable of a newer paste.
  if (!binding || cancelled || !text) {
    g_free(text);
    return;  // a cancelled or failed read sends nothing
  }
  g_clear_object(&binding->paste);
  InputOutcome sent;
  {
    auto capture = binding->capture.borrow_mut();
    sent = capture->paste_text(read->epoch, text);
  }
  g_free(text);
  binding->notify(sent);
}

}  // namespace

namespace {

void start_binding_paste(ViewerInputBinding& binding) {
  // A second paste replaces one that is still being read, so at most one read can deliver text.
  binding.cancel_paste();
  binding.paste = g_cancellable_new();
  GdkClipboard* clipboard = gtk_widget_get_clipboard(binding.picture.get());
  gdk_clipboard_read_text_async(
      clipboard, binding.paste, on_binding_paste_read,
      glib::box(BindingPasteRead{binding.weak_from_this(), binding.capture.borrow()->input_epoch()}));
}

gboolean on_binding_key_pressed(GtkEventControllerKey* controller, guint keyval, guint key_code, GdkModifierType state,
                        gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  const bool caps_lock = (state & kBindingLock) != 0;
  const guint wanted = kBindingShift | kBindingControl | kBindingAlt;
  // Control, Alt, Shift and Escape together let go of the input. This is tested before the gate,
  // so it works even when the capture is not ready, and other modifiers held at the same time do
  // not prevent it.
  if (keyval == GDK_KEY_Escape && (state & wanted) == wanted) {
    if (binding.im) gtk_im_context_reset(binding.im.get());
    binding.cancel_paste();
    restore_binding_shortcuts(binding);
    binding.focus_lost = true;
    const InputOutcome result = release_binding_capture(binding, release_reason::kCombination);
    return !binding_outcome_not_ours(result);
  }
  if (!binding.capture.borrow()->ready()) return FALSE;
  // Both keyvals are tested because Shift or Caps Lock turns v into V. Control+Shift+V therefore
  // pastes too, while Alt or Super rules it out.
  if ((keyval == GDK_KEY_v || keyval == GDK_KEY_V) && (state & kBindingControl) &&
      !(state & (kBindingAlt | kBindingSuper))) {
    start_binding_paste(binding);
    return TRUE;  // the key itself is not sent
  }
  if (!binding.supported_backend) return FALSE;
  // The key is already down on the remote side, so this is auto-repeat. It skips the input method
  // and does not touch the pending key.
  if (binding.held_key_codes.contains(key_code)) {
    InputOutcome result;
    {
      auto capture = binding.capture.borrow_mut();
      result = capture->submit_key(key_code, true, true, caps_lock);  // a repeat is a physical press
    }
    binding.notify(result);
    return !binding_outcome_not_ours(result);
  }
  // Has to be stored before the input method sees the event, because a commit may be raised during
  // that call and needs this record to tell the key's own character from other text.
  binding.pending = BindingPendingKey{binding.capture.borrow()->input_epoch(),
                               static_cast<int32_t>(gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval))),
                               key_code,
                               binding.composing,
                               caps_lock,
                               (state & (kBindingControl | kBindingAlt | kBindingSuper)) != 0};
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
  const bool consumed = binding.im && event && gtk_im_context_filter_keypress(binding.im.get(), event);
  // Either a commit has emptied the pending key, or the input method kept the event and may commit
  // later. In the second case the record stays in place for that commit.
  if (binding.pending.character == kNoBindingPendingKey || consumed) return TRUE;  // the commit sent it
  if (binding.pending.key_code != key_code) return TRUE;
  const BindingPendingKey key = std::exchange(binding.pending, BindingPendingKey{});
  // Goes on only if no composition was showing before or after the call. If this key began or
  // ended one, sending it as well would type an extra character.
  if (binding.composing || binding.composing != key.composing) return TRUE;  // the input method owns it
  InputOutcome result;
  {
    auto capture = binding.capture.borrow_mut();
    result = capture->submit_key(key_code, true, true, key.caps_lock);
  }
  if (!result.failed && result.status == input_status::kDone) binding.held_key_codes.insert(key_code);
  if (binding_outcome_not_ours(result)) return FALSE;  // GTK may use it (the window's own shortcuts)
  binding.notify(result);
  return TRUE;
}

// A release goes out for keys whose press was accepted. Others, such as the V of a paste or keys
// the input method took, are passed to the input method so that it sees both halves of the stroke.
void on_binding_key_released(GtkEventControllerKey* controller, guint, guint key_code, GdkModifierType state, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  if (binding.held_key_codes.erase(key_code) > 0) {
    InputOutcome result;
    {
      auto capture = binding.capture.borrow_mut();
      result = capture->submit_key(key_code, false, true, (state & kBindingLock) != 0);
    }
    binding.notify(result);
    return;
  }
  // The key came up before any commit, so a later commit is sent as plain text and not as a key
  // press that would have no release to follow.
  if (binding.pending.key_code == key_code) binding.pending.character = kNoBindingPendingKey;
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
  if (binding.im && event) gtk_im_context_filter_keypress(binding.im.get(), event);
}

// ---- focus ----------------------------------------------------------------

void on_binding_focus_enter(GtkEventControllerFocus* controller, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  if (binding.im) gtk_im_context_focus_in(binding.im.get());
  if (!binding.focus_entered) {
    bool resume = false;
    {
      auto capture = binding.capture.borrow();
      // After the release combination, focus alone does not resume input: a
      // click does. The hold outlasts the releases that leaving the window
      // makes afterwards, which store reasons of their own.
      resume = !binding.focus_lost && (capture->release_reason() != release_reason::kCombination ||
                                       binding.click_epoch == capture->input_epoch());
    }
    if (resume) {
      InputOutcome result;
      {
        auto capture = binding.capture.borrow_mut();
        result = capture->set_surface_focused(true);
      }
      binding.notify(result);
      inhibit_binding_for_event(binding, gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller)));
    }
  }
  binding.focus_entered = true;
}

void on_binding_focus_leave(GtkEventControllerFocus*, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  binding.pressed_buttons.clear();
  if (binding.im) {
    gtk_im_context_focus_out(binding.im.get());
    gtk_im_context_reset(binding.im.get());
  }
  // Comes after the input method's reset, so that a commit raised by the reset cannot leave a held
  // key behind in the sets.
  clear_binding_pending_input(binding);
  binding.cancel_paste();
  restore_binding_shortcuts(binding);
  release_binding_capture(binding, release_reason::kFocusLost);
}

// ---- pointer --------------------------------------------------------------

void release_binding_stale_buttons(ViewerInputBinding& binding, GdkModifierType state) {
  // Remote code first, GDK mask second. The orders differ: GDK counts the middle button as 2 and
  // the secondary as 3, while the codes here are 2 and 1.
  constexpr std::pair<uint8_t, guint> kButtonMasks[] = {{0, GDK_BUTTON1_MASK}, {2, GDK_BUTTON2_MASK},
                                                         {1, GDK_BUTTON3_MASK}};
  for (const auto& [button, mask] : kButtonMasks) {
    if (!binding.pressed_buttons.contains(button) || (state & mask)) continue;
    binding.pressed_buttons.erase(button);
    InputOutcome result;
    {
      auto capture = binding.capture.borrow_mut();
      const auto [x, y] = capture->pointer();
      result = capture->submit_viewer_input(ev::Button{button, 0, capture->take_sequence(), x, y});
    }
    binding.notify(result);
  }
}

void on_binding_motion(GtkEventControllerMotion* controller, double x, double y, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  release_binding_stale_buttons(binding, gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller)));
  const std::optional<PictureRect> rect = binding_picture_rect(binding);
  // A pointer over the margin around the frame sends no motion. Stale buttons have already been
  // let go above, wherever the pointer is.
  if (!rect || !map_point_to_frame(*rect, x, y)) return;
  InputOutcome result;
  {
    auto capture = binding.capture.borrow_mut();
    result = capture->submit_pointer_motion(*rect, x, y);
  }
  binding.notify(result);
}

gboolean on_binding_legacy_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_GRAB_BROKEN) {
    // GDK reports the end of a popup's own grab (the window's menu closing)
    // with the next key or button event, to the picture as well: only a grab
    // of the picture's own surface lost what the picture holds.
    if (gdk_event_get_surface(event) != binding_surface_of(binding.picture.get())) return FALSE;
    clear_binding_pending_input(binding);
    if (binding.im) gtk_im_context_reset(binding.im.get());
    binding.cancel_paste();
    restore_binding_shortcuts(binding);
    const InputOutcome result = release_binding_capture(binding, release_reason::kRefused);
    return !result.failed || reportable(result);
  }
  if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE) return FALSE;
  const std::optional<uint8_t> button = binding_button_code(gdk_button_event_get_button(event));
  if (!button) return FALSE;
  if (type == GDK_BUTTON_RELEASE) {
    if (binding.pressed_buttons.erase(*button) == 0) return FALSE;  // its press was not ours
    InputOutcome result;
    {
      auto capture = binding.capture.borrow_mut();
      // Uses the last submitted position, not the event's own, so a drag that ends outside the
      // frame still gets its release.
      const auto [x, y] = capture->pointer();
      result = capture->submit_viewer_input(ev::Button{*button, 0, capture->take_sequence(), x, y});
    }
    binding.notify(result);
    return !result.failed || reportable(result);
  }
  // Done before the position checks, so a click in the margin focuses the picture though nothing
  // is sent for it.
  gtk_widget_grab_focus(binding.picture.get());
  double x = 0, y = 0;
  if (!gdk_event_get_position(event, &x, &y)) return FALSE;
  GtkNative* native = gtk_widget_get_native(binding.picture.get());
  if (!native) return FALSE;
  double surface_x = 0, surface_y = 0;
  // Event positions count from the surface's corner, which can lie outside the widget tree's
  // origin because of window shadows. With an offset of 26, an event x of 130 becomes 104 in the
  // window widget, and is then converted to the picture.
  gtk_native_get_surface_transform(native, &surface_x, &surface_y);
  graphene_point_t in_native = GRAPHENE_POINT_INIT(static_cast<float>(x - surface_x), static_cast<float>(y - surface_y));
  graphene_point_t in_picture;
  if (!gtk_widget_compute_point(GTK_WIDGET(native), binding.picture.get(), &in_native, &in_picture)) return FALSE;
  const std::optional<PictureRect> rect = binding_picture_rect(binding);
  if (!rect || !map_point_to_frame(*rect, in_picture.x, in_picture.y)) return FALSE;  // the letterbox margin
  binding.focus_entered = false;
  InputOutcome focused;
  {
    auto capture = binding.capture.borrow_mut();
    // Recording the current epoch and clearing focus_lost below together lift the hold left by the
    // release combination.
    binding.click_epoch = capture->input_epoch();
    focused = capture->set_surface_focused(true);
  }
  binding.focus_lost = false;
  binding.notify(focused);
  inhibit_binding_for_event(binding, event);
  InputOutcome moved, pressed;
  {
    auto capture = binding.capture.borrow_mut();
    // The motion goes out before the press so that the remote pointer is already at the clicked
    // spot when the button goes down.
    moved = capture->submit_pointer_motion(*rect, in_picture.x, in_picture.y);
  }
  binding.notify(moved);
  {
    auto capture = binding.capture.borrow_mut();
    pressed = capture->submit_button(*button, true);
  }
  // A refused press is not recorded, so its release is not sent either.
  if (!pressed.failed && pressed.status == input_status::kDone) binding.pressed_buttons.insert(*button);
  binding.notify(pressed);
  return TRUE;
}

// ---- scroll and pinch --------------------------------------------------------

InputOutcome send_binding_scroll(ViewerInputBinding& binding, uint8_t phase, float dx, float dy) {
  // One borrow covers the pointer, the sequence number and the submission. An accepted phase below
  // End also marks the scroll as open in the capture.
  auto capture = binding.capture.borrow_mut();
  const auto [x, y] = capture->pointer();
  InputOutcome result = capture->submit_viewer_input(ev::Scroll{phase, capture->take_sequence(), dx, dy, x, y});
  if (!result.failed && result.status == input_status::kDone && phase < desktop::input_phase::End) {
    capture->set_scroll_open();
  }
  return result;
}

void on_binding_scroll_begin(GtkEventControllerScroll*, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  binding.notify(send_binding_scroll(binding, 1, 0, 0));
}

gboolean on_binding_scroll(GtkEventControllerScroll* controller, double dx, double dy, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  double divisor = 1;
#if GTK_CHECK_VERSION(4, 8, 0)
  switch (gtk_event_controller_scroll_get_unit(controller)) {
    case GDK_SCROLL_UNIT_WHEEL: divisor = 1; break;
    // Surface units are pixels, scaled so that 40 make one wheel step. A dy of 80 becomes 2 and is
    // sent as -2, or as +2 with natural scrolling.
    case GDK_SCROLL_UNIT_SURFACE: divisor = 40; break;
    default: return FALSE;
  }
#else
  (void)controller;
#endif
  const float sign = binding.natural_scroll ? -1.0f : 1.0f;
  const InputOutcome result = send_binding_scroll(binding, 2, sign * static_cast<float>(-dx / divisor),
                                          sign * static_cast<float>(-dy / divisor));
  binding.notify(result);
  return !result.failed || reportable(result);
}

void on_binding_scroll_end(GtkEventControllerScroll*, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  binding.notify(send_binding_scroll(binding, 4, 0, 0));
}

void on_binding_zoom_begin(GtkGesture*, GdkEventSequence*, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  binding.zoom_scale = 1.0;
  InputOutcome result;
  {
    auto capture = binding.capture.borrow_mut();
    result = capture->submit_gesture(desktop::gesture_kind::Zoom, desktop::input_phase::Begin, 0, 0);
  }
  binding.notify(result);
}

void on_binding_zoom_scale_changed(GtkGestureZoom*, double scale, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  // GTK reports the scale since the pinch began, while the remote side gets the change since the
  // last event. Scales of 1.2 and then 1.5 are sent as 0.2 and 0.3.
  const double step = scale - binding.zoom_scale;
  binding.zoom_scale = scale;
  InputOutcome result;
  {
    auto capture = binding.capture.borrow_mut();
    result =
        capture->submit_gesture(desktop::gesture_kind::Zoom, desktop::input_phase::Update, static_cast<float>(step), 0);
  }
  binding.notify(result);
}

void on_binding_zoom_end(GtkGesture*, GdkEventSequence*, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  InputOutcome result;
  {
    auto capture = binding.capture.borrow_mut();
    // When gestures are not allowed, the end is dropped without a report.
    if (!capture->gesture_allowed(0)) return;
    const auto [x, y] = capture->pointer();
    result = capture->submit_viewer_input(
        ev::Gesture{desktop::gesture_kind::Zoom, desktop::input_phase::End, capture->take_sequence(), 0, 0, x, y});
  }
  binding.notify(result);
}

// ---- the window ---------------------------------------------------------------

void on_binding_shortcuts_inhibited(GObject* toplevel, GParamSpec*, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  gboolean inhibited = FALSE;
  g_object_get(toplevel, "shortcuts-inhibited", &inhibited, nullptr);
  InputOutcome result;
  {
    auto capture = binding.capture.borrow_mut();
    result = capture->set_shortcuts_inhibited(inhibited);
  }
  binding.notify(result);
}

void on_binding_window_active(GtkWindow* window, GParamSpec*, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  // The signal fires for both changes; becoming active needs nothing here.
  if (gtk_window_is_active(window)) return;
  if (binding.im) gtk_im_context_reset(binding.im.get());
  binding.cancel_paste();
  restore_binding_shortcuts(binding);
  release_binding_capture(binding, release_reason::kFocusLost);
}

gboolean on_binding_window_close(GtkWindow*, gpointer data) {
  auto& binding = *static_cast<ViewerInputBinding*>(data);
  restore_binding_shortcuts(binding);
  release_binding_capture(binding, release_reason::kClosing);
  // FALSE lets GTK go on and close the window.
  return FALSE;
}

template <typename Handler>
void add_binding_controller(ViewerInputBinding& binding, GtkEventController* controller,
                    std::initializer_list<std::pair<const char*, Handler>> handlers) {
  for (const auto& [signal, handler] : handlers) g_signal_connect(controller, signal, handler, &binding);
  // Ours as well as the picture's: the picture may drop its controllers first.
  binding.controllers.push_back(GTK_EVENT_CONTROLLER(g_object_ref(controller)));
  // The picture takes over the caller's reference here, which is why the list above needed one of
  // its own.
  gtk_widget_add_controller(binding.picture.get(), controller);
}

}  // namespace

void ViewerInputBinding::teardown() {
  if (torn_down) return;
  torn_down = true;
  cancel_paste();
  {
    // This borrow must end before detach_viewer_window, since restoring the shortcuts can run a
    // handler that borrows the capture again. The outcome is not reported.
    auto state = capture.borrow_mut();
    state->set_reactivate(false);
    (void)state->release_all_input(release_reason::kClosing);
  }
  detach_viewer_window(*this);
  for (GtkEventController* controller : controllers) {
    // Disconnecting comes before removal, so a signal raised while the controller is taken off the
    // picture cannot reach this binding.
    g_signal_handlers_disconnect_by_data(controller, this);
    if (gtk_event_controller_get_widget(controller) == picture.get()) {
      gtk_widget_remove_controller(picture.get(), controller);
    }
    g_object_unref(controller);
  }
  controllers.clear();
  if (im) {
    g_signal_handlers_disconnect_by_data(im.get(), this);
    gtk_im_context_set_client_widget(im.get(), nullptr);
  }
}

ViewerInputBinding::~ViewerInputBinding() {
  teardown();
  // Has to follow teardown, which still reads and sets the weak reference while detaching the
  // window.
  g_weak_ref_clear(&window);
}

std::shared_ptr<ViewerInputBinding> viewer_surface_controllers(GtkPicture* picture, TransportHandle transport,
                                                               InputOutcomeCell outcome) {
  auto binding = std::make_shared<ViewerInputBinding>(picture, std::move(transport), std::move(outcome));
  g_weak_ref_init(&binding->window, nullptr);
  GtkWidget* widget = binding->picture.get();
  const char* display = G_OBJECT_TYPE_NAME(gtk_widget_get_display(widget));
  // On other display backends, key presses are left to GTK, apart from the release combination and
  // paste. Pointer, scroll and pinch input do not depend on this.
  binding->supported_backend =
      display && (std::strcmp(display, "GdkWaylandDisplay") == 0 || std::strcmp(display, "GdkX11Display") == 0);
  gtk_widget_set_focusable(widget, TRUE);

  binding->im.reset(gtk_im_multicontext_new());
  gtk_im_context_set_client_widget(binding->im.get(), widget);
  g_signal_connect(binding->im.get(), "preedit-changed", G_CALLBACK(on_binding_im_preedit_changed), binding.get());
  g_signal_connect(binding->im.get(), "commit", G_CALLBACK(on_binding_im_commit), binding.get());

  GtkEventController* key = gtk_event_controller_key_new();
  // The capture phase lets this controller see a key before bubble-phase handlers, and returning
  // TRUE keeps it from them.
  gtk_event_controller_set_propagation_phase(key, GTK_PHASE_CAPTURE);
  add_binding_controller<GCallback>(*binding, key, {{"key-pressed", G_CALLBACK(on_binding_key_pressed)},
                                            {"key-released", G_CALLBACK(on_binding_key_released)}});
  add_binding_controller<GCallback>(*binding, gtk_event_controller_focus_new(),
                            {{"enter", G_CALLBACK(on_binding_focus_enter)}, {"leave", G_CALLBACK(on_binding_focus_leave)}});
  add_binding_controller<GCallback>(*binding, gtk_event_controller_motion_new(), {{"motion", G_CALLBACK(on_binding_motion)}});
  add_binding_controller<GCallback>(*binding, gtk_event_controller_legacy_new(), {{"event", G_CALLBACK(on_binding_legacy_event)}});
  add_binding_controller<GCallback>(*binding, gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES),
                            {{"scroll-begin", G_CALLBACK(on_binding_scroll_begin)},
                             {"scroll", G_CALLBACK(on_binding_scroll)},
                             {"scroll-end", G_CALLBACK(on_binding_scroll_end)}});
  add_binding_controller<GCallback>(*binding, GTK_EVENT_CONTROLLER(gtk_gesture_zoom_new()),
                            {{"begin", G_CALLBACK(on_binding_zoom_begin)},
                             {"scale-changed", G_CALLBACK(on_binding_zoom_scale_changed)},
                             {"end", G_CALLBACK(on_binding_zoom_end)}});
  return binding;
}

// Can be called repeatedly or with nothing attached. If the window is already destroyed, its
// handlers went with it and just the fields are reset.
void detach_viewer_window(ViewerInputBinding& binding) {
  if (GtkWindow* window = binding.current_window()) {
    if (binding.active_handler) g_signal_handler_disconnect(window, binding.active_handler);
    if (binding.close_handler) g_signal_handler_disconnect(window, binding.close_handler);
    g_object_unref(window);
  }
  binding.active_handler = binding.close_handler = 0;
  g_weak_ref_set(&binding.window, nullptr);
  if (binding.toplevel) {
    // Restored while the handler is still connected, so a property change made by this call still
    // reaches the capture.
    gdk_toplevel_restore_system_shortcuts(binding.toplevel);
    if (binding.inhibited_handler) g_signal_handler_disconnect(binding.toplevel, binding.inhibited_handler);
    g_clear_object(&binding.toplevel);
    binding.inhibited_handler = 0;
  }
}

void inhibit_viewer_shortcuts(ViewerInputBinding& binding, GtkWindow* window) {
  // Detaching first means that attaching another window, or the same one again, does not leave two
  // sets of handlers. A null window just detaches.
  detach_viewer_window(binding);
  if (!window) return;
  g_weak_ref_set(&binding.window, window);
  binding.active_handler = g_signal_connect(window, "notify::is-active", G_CALLBACK(on_binding_window_active), &binding);
  binding.close_handler = g_signal_connect(window, "close-request", G_CALLBACK(on_binding_window_close), &binding);
  // A window has this surface once it is realized. Attached earlier, it gets no shortcut tracking
  // until this function is called again.
  if (GdkToplevel* toplevel = binding_toplevel_of(GTK_WIDGET(window))) {
    binding.toplevel = GDK_TOPLEVEL(g_object_ref(toplevel));
    binding.inhibited_handler =
        g_signal_connect(toplevel, "notify::shortcuts-inhibited", G_CALLBACK(on_binding_shortcuts_inhibited), &binding);
  }
}

// Not a plain query: it also sets the hold when the last release was the combination and no click
// has come in the current epoch.
bool input_focus_lost(ViewerInputBinding& binding) {
  auto capture = binding.capture.borrow();
  if (capture->release_reason() == release_reason::kCombination && capture->input_epoch() != binding.click_epoch) {
    binding.focus_lost = true;
  }
  return binding.focus_lost;
}

InputOutcome sync_input_focus(ViewerInputBinding& binding, const InputParameters& parameters) {
  // Read before set_input_stream, so that the answer reflects the release reason and epoch as they
  // stood under the previous stream.
  const bool lost = input_focus_lost(binding);
  restore_binding_shortcuts(binding);
  {
    auto capture = binding.capture.borrow_mut();
    const InputOutcome applied = capture->set_input_stream(parameters.description, parameters.stream_id,
                                                           parameters.generation, parameters.inactive);
    // On either early return the old frame size stays in use and the shortcuts stay restored.
    if (applied.failed) return applied;
    if (applied.status != input_status::kDone) return {false, applied.status};
  }
  binding.frame_width = parameters.frame_width;
  binding.frame_height = parameters.frame_height;
  GtkWindow* window = binding.current_window();
  const bool window_active = window && gtk_window_is_active(window);
  if (window) g_object_unref(window);
  // Input resumes by itself when there is no hold, the picture has focus and its window is active.
  // Otherwise the user has to come back to the picture first.
  if (!lost && gtk_widget_has_focus(binding.picture.get()) && window_active) {
    {
      auto capture = binding.capture.borrow_mut();
      // With a release still undelivered, focus is set anew through set_surface_focused, whose
      // failure goes back to the caller. Otherwise resume_focus is enough.
      if (capture->release_pending()) {
        const InputOutcome delivered = capture->set_surface_focused(true);
        if (delivered.failed) return delivered;
      } else {
        capture->resume_focus();
      }
    }
    inhibit_binding_if_allowed(binding);
  }
  return {};
}

// Lets go of the input at the request of other code. Unlike release_binding_capture, it does not
// publish the outcome but returns it for the caller to handle.
InputOutcome release_viewer_input(ViewerInputBinding& binding, uint8_t reason) {
  if (reason == release_reason::kCombination) binding.focus_lost = true;
  if (binding.im) gtk_im_context_reset(binding.im.get());
  binding.cancel_paste();
  restore_binding_shortcuts(binding);
  auto capture = binding.capture.borrow_mut();
  capture->set_reactivate(false);
  return capture->release_all_input(reason);
}

void set_natural_scrolling(ViewerInputBinding& binding, bool natural) { binding.natural_scroll = natural; }

void update_input_state_and_inhibit(ViewerInputBinding& binding) {
  // Delivering a pending release can open the gate. The earlier state is kept so that shortcuts
  // are requested on the change from closed to open, and not on every call while it is open.
  const bool was_open = binding.capture.borrow()->ready();
  {
    auto capture = binding.capture.borrow_mut();
    if (capture->release_pending() && capture->focused()) binding.notify(capture->deliver_input_release());
  }
  if (!was_open && binding.capture.borrow()->ready() && binding.toplevel) {
    gdk_toplevel_inhibit_system_shortcuts(binding.toplevel, nullptr);
  }
}

const InputCapture& binding_capture(const ViewerInputBinding& binding) { return *binding.capture.borrow(); }

}  // namespace corvanta::viewer
