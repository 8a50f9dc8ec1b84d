/*
 * Turns local key, button, pointer, gesture and paste input into records for the host and keeps
 * track of what those records hold down there. The submit methods and paste_text end in
 * submit_viewer_input, which checks readiness, validates the event and hands it to the transport;
 * callers record a hold only after it reports success. Losing focus, changing the stream, ending
 * the grab, the release combination and some refused events all go through release_all. That stops
 * input, starts a new input epoch and has deliver_input_release send one burst for everything
 * held. While that burst is pending ready() stays false, so no new event can overtake it.
 */
#include "desktop/session/input_capture.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "desktop/core/host_access.hpp"
#include "desktop/core/input_record.hpp"

namespace corvanta::viewer {
namespace {

namespace ev = desktop::input_event;

InputOutcome capture_sent() { return {false, input_status::kDone}; }
InputOutcome capture_failure(uint8_t status) { return {true, status}; }

// XKB key codes 94..134 that have a PC key: scan code and extended flag.
struct CaptureExtraKey {
  uint32_t key_code;
  uint16_t scan_code;
  bool extended;
};
// The extended flag separates keys that share a scan code: key code 36 becomes 0x1c through the
// subtraction in scan_code_of, while 104 finds 0x1c here with the flag set.
constexpr CaptureExtraKey kCaptureExtraKeys[] = {
    {94, 0x56, false},  {95, 0x57, false},  {96, 0x58, false},  {104, 0x1c, true}, {105, 0x1d, true},
    {106, 0x35, true},  {107, 0x37, true},  {108, 0x38, true},  {110, 0x47, true}, {111, 0x48, true},
    {112, 0x49, true},  {113, 0x4b, true},  {114, 0x4d, true},  {115, 0x4f, true}, {116, 0x50, true},
    {117, 0x51, true},  {118, 0x52, true},  {119, 0x53, true},  {127, 0x45, false}, {133, 0x5b, true},
    {134, 0x5c, true},
};

// Tells whether losing the event could leave something held on the host. A lost press holds
// nothing there, but a lost release, or a lost end of a scroll or gesture, does.
bool input_ends_something(const ViewerInputEvent& event) {
  if (auto* button = std::get_if<ev::Button>(&event)) return button->pressed == 0;
  if (auto* key = std::get_if<ev::Key>(&event)) return key->pressed == 0;
  if (auto* scroll = std::get_if<ev::Scroll>(&event)) return desktop::input_phase::ends(scroll->phase);
  if (auto* gesture = std::get_if<ev::Gesture>(&event)) return desktop::input_phase::ends(gesture->phase);
  return false;
}

bool capture_transport_started(const TransportHandle& transport) {
  TransportLock lock(*transport);
  return lock->started;
}

// The one code point `text` holds, if it holds exactly one.
std::optional<int32_t> commit_code_point(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = 0;
  int32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // Rejects both a truncated sequence and text with anything after the first character, so the
  // loop below stays within the string.
  if (text.size() != length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits. For C3 A9 the lead leaves 0x03, and (0x03 << 6) | 0x29
    // gives 0xE9.
    value = (value << 6) | (next & 0x3F);
  }
  return value;
}

}  // namespace

std::optional<std::pair<uint16_t, bool>> scan_code_of(uint32_t key_code) {
  // In this range the scan code is the key code less 8, so 9 gives 1 and 91 gives 0x53. Other
  // codes need the table, and a code missing there yields none.
  if (key_code >= 9 && key_code <= 91) return std::pair<uint16_t, bool>{static_cast<uint16_t>(key_code - 8), false};
  for (const CaptureExtraKey& key : kCaptureExtraKeys) {
    if (key.key_code == key_code) return std::pair<uint16_t, bool>{key.scan_code, key.extended};
  }
  return std::nullopt;
}

std::optional<std::pair<float, float>> map_point_to_frame(const PictureRect& rect, double x, double y) {
  // NaN has to be caught here, because each range comparison below is false for it and would let
  // it through.
  for (double value : {rect.x, rect.y, rect.width, rect.height, x, y}) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
  if (x < rect.x || x > rect.x + rect.width || y < rect.y || y > rect.y + rect.height) return std::nullopt;
  // With x = 100 and width = 200, a point at 150 maps to 0.25, and the far edge at 300 maps to 1.
  return std::pair<float, float>{static_cast<float>((x - rect.x) / rect.width),
                                 static_cast<float>((y - rect.y) / rect.height)};
}

CommitText classify_commit_text(const std::string& text, int32_t key_character, bool modified) {
  if (text.empty()) return CommitText::Nothing;
  // Text that is malformed or longer than one code point yields no value, which never equals
  // key_character, so it is classified as Text. The same happens to a matching character when
  // `modified` is set.
  if (!modified && commit_code_point(text) == key_character) return CommitText::KeyCharacter;
  return CommitText::Text;
}

InputCapture::InputCapture(TransportHandle transport, InputCapabilities capabilities)
    : transport_(std::move(transport)), capabilities_(capabilities) {
  write_capabilities();
}

bool InputCapture::stream_flags_ready() const {
  namespace flag = desktop::description_flag;
  // Comparing with the whole mask requires each bit of Control, not just one of them.
  return stream_ && (stream_->flags & flag::Control) == flag::Control;
}

bool InputCapture::ready() const { return !release_pending_ && !inactive_ && active_ && stream_flags_ready(); }

bool InputCapture::gesture_allowed(uint8_t gesture_class) const {
  // Byte 0 is the lowest byte of the word, so {0, 1, 1, 0} becomes 0x00010100. write_capabilities
  // packs the bytes the same way for the transport; keep the two in step.
  const uint32_t word = capabilities_[0] | (uint32_t{capabilities_[1]} << 8) | (uint32_t{capabilities_[2]} << 16) |
                        (uint32_t{capabilities_[3]} << 24);
  return stream_ && desktop::gesture_permitted(word, *stream_, gesture_class);
}

// Publishes the capabilities and the current grab_ to the transport under its lock. The transport
// does not see a change of grab_ until this runs again.
void InputCapture::write_capabilities() {
  TransportLock lock(*transport_);
  lock->gesture_grants = capabilities_[0] | (uint32_t{capabilities_[1]} << 8) | (uint32_t{capabilities_[2]} << 16) |
                         (uint32_t{capabilities_[3]} << 24);
  lock->gesture_grant_flags = grab_ ? 1 : 0;
}

void InputCapture::resume_focus() {
  focused_ = true;
  active_ = true;
  set_input_focus(transport_, 1);
}

InputOutcome InputCapture::release_all(uint8_t reason) {
  active_ = false;
  set_input_focus(transport_, 0);
  // The epoch must not wrap, or an old value held by a paste could match again. At the limit the
  // call fails with input already switched off and the held sets untouched.
  if (input_epoch_ == std::numeric_limits<uint64_t>::max()) return capture_failure(input_status::kUnavailable);
  // A new epoch makes paste_text refuse text requested earlier and makes submit_pointer_motion
  // send the position again even if it did not change.
  ++input_epoch_;
  grab_ = false;
  write_capabilities();
  release_reason_ = reason;
  release_pending_ = true;
  return deliver_input_release();
}

InputOutcome InputCapture::release_all_input(uint8_t reason) { return release_all(reason); }

InputOutcome InputCapture::deliver_input_release() {
  if (!release_pending_) return capture_sent();
  // The sets are copied, not emptied, so a burst that is not taken can be built again from the
  // same state.
  const std::vector<uint16_t> keys(pressed_keys_.begin(), pressed_keys_.end());
  const std::vector<uint8_t> buttons(held_buttons_.begin(), held_buttons_.end());
  const std::vector<uint8_t> gestures(held_gestures_.begin(), held_gestures_.end());
  set_input_focus(transport_, 0);
  set_stream_ids(transport_, stream_id_, generation_);
  if (!keys.empty() || !buttons.empty() || !gestures.empty() || scroll_open_) {
    std::optional<desktop::InputBatch> burst = desktop::encode_input_burst(
        keys, buttons, gestures, pointer_.first, pointer_.second, scroll_open_, sequence_);
    if (!burst) return capture_failure(input_status::kInvalid);
    if (!submit_release_batch(transport_, std::move(*burst))) {
      // Everything stays held and pending; the next focus-in delivers it.
      return capture_transport_started(transport_) ? InputOutcome{false, input_status::kInvalid}
                                                   : capture_failure(input_status::kUnavailable);
    }
  }
  // Advances by one number per released item, and only once the burst was taken: two keys, one
  // button and an open scroll add 4. This has to come before scroll_open_ is cleared below.
  sequence_ += static_cast<uint32_t>(keys.size() + buttons.size() + gestures.size() + (scroll_open_ ? 1 : 0));
  held_ = desktop::HeldKeys{};
  pressed_keys_.clear();
  held_buttons_.clear();
  held_gestures_.clear();
  scroll_open_ = false;
  // Must be cleared before the block below, since ready() is false while a release is pending and
  // the grab could not come back.
  release_pending_ = false;
  // Input resumes by itself only if that was requested and the surface still has focus; the grab
  // returns only if the shortcuts are still inhibited.
  if (reactivate_ && focused_) {
    active_ = true;
    set_input_focus(transport_, 1);
    grab_ = shortcuts_inhibited_ && ready() && stream_flags_ready();
    write_capabilities();
  }
  reactivate_ = false;
  return capture_sent();
}

InputOutcome InputCapture::set_input_stream(std::optional<desktop::daemon_record::StreamDescription> description,
                                            uint32_t stream_id, uint32_t generation, bool inactive) {
  reactivate_ = false;
  const InputOutcome released = release_all(release_reason::kStreamChange);
  // The burst goes out under the old stream and generation ids, so these are replaced only after
  // it was delivered. A release kept pending is a success with kInvalid, hence the check of both
  // fields; the new stream is then not taken over.
  if (released.failed || released.status != input_status::kDone) return released;
  stream_ = std::move(description);
  stream_id_ = stream_id;
  generation_ = generation;
  inactive_ = inactive;
  return capture_sent();
}

InputOutcome InputCapture::set_surface_focused(bool focused) {
  focused_ = focused;
  if (focused) {
    // A pending burst goes first. On this path active_ is set only by deliver_input_release, and
    // only when reactivate_ is set.
    if (release_pending_) return deliver_input_release();
    active_ = true;
    set_input_focus(transport_, 1);
    return capture_sent();
  }
  reactivate_ = false;
  return release_all(release_reason::kFocusLost);
}

InputOutcome InputCapture::set_shortcuts_inhibited(bool inhibited) {
  // Remembered even when no grab can start now, because deliver_input_release reads it when input
  // resumes.
  shortcuts_inhibited_ = inhibited;
  if (inhibited) {
    grab_ = ready() && stream_flags_ready();
  } else if (grab_) {
    // The grab ended: whatever the desktop's shortcuts now take must not stay held.
    reactivate_ = false;
    return release_all(release_reason::kRefused);
  } else {
    grab_ = false;
  }
  write_capabilities();
  return capture_sent();
}

// Stops at the first stroke that is not sent; the strokes before it stay sent and recorded.
InputOutcome InputCapture::send_key_strokes(const std::vector<desktop::KeyStroke>& strokes) {
  for (const desktop::KeyStroke& stroke : strokes) {
    const InputOutcome sent =
        submit_viewer_input(ev::Key{stroke.pressed, stroke.extra, stroke.key_code, stroke.modifiers, take_sequence()});
    if (sent.failed || sent.status != input_status::kDone) return sent;
    // Key releases do not remove the code. The set is emptied by deliver_input_release, so a burst
    // may also name keys that are already up.
    if (stroke.pressed) pressed_keys_.insert(stroke.key_code);
  }
  return capture_sent();
}

InputOutcome InputCapture::submit_key(uint32_t key_code, bool pressed, bool physical, bool caps_lock) {
  const std::optional<std::pair<uint16_t, bool>> scan = scan_code_of(key_code);
  if (!scan) return capture_failure(input_status::kDone);
  const auto [scan_code, extended] = *scan;
  // Checked before ready(), so the combination still works while input is not flowing.
  if (pressed && desktop::is_release_combination(held_, scan_code, extended)) {
    reactivate_ = false;
    return release_all(release_reason::kCombination);
  }
  if (!ready()) return capture_failure(input_status::kUnavailable);
  // The mapping changes a copy, which replaces held_ only after all strokes were sent. A refused
  // stroke may have reset held_ through a release, and storing the copy then would bring the old
  // keys back.
  desktop::HeldKeys updated = held_;
  desktop::KeyOptions options = key_options_;
  options.caps_lock = caps_lock ? 1 : 0;
  // A key release counts as physical only if nothing is recorded as held, whereas a press passes
  // the caller's flag on unchanged.
  const bool holds_nothing = held_.codes.empty() && held_.modifiers.empty();
  const std::vector<desktop::KeyStroke> strokes = desktop::map_key_event(
      updated, options, scan_code, extended, !pressed, pressed ? physical : physical && holds_nothing);
  const InputOutcome sent = send_key_strokes(strokes);
  if (sent.failed || sent.status != input_status::kDone) return sent;
  held_ = std::move(updated);
  return capture_sent();
}

InputOutcome InputCapture::submit_button(uint8_t button, bool pressed) {
  if (button > 2) return capture_failure(input_status::kDone);
  const InputOutcome sent = submit_viewer_input(
      ev::Button{button, static_cast<uint8_t>(pressed), take_sequence(), pointer_.first, pointer_.second});
  if (!sent.failed && sent.status == input_status::kDone && pressed) held_buttons_.insert(button);
  return sent;
}

InputOutcome InputCapture::submit_pointer_motion(const PictureRect& rect, double x, double y) {
  const std::optional<std::pair<float, float>> point = map_point_to_frame(rect, x, y);
  if (!point) return capture_failure(input_status::kInvalid);
  // GTK repeats motion at a standing pointer (a relayout, a click): the host
  // has that position already unless a release dropped it since.
  if (pointer_sent_epoch_ == input_epoch_ && *point == pointer_) {
    return ready() ? capture_sent() : capture_failure(input_status::kUnavailable);
  }
  // The deltas are measured from the last position that was sent: from (0.5, 0.5) to (0.75, 0.25)
  // they are 0.25 and -0.25. A refused motion leaves pointer_ alone, so the next delta covers it
  // too.
  const InputOutcome sent = submit_viewer_input(
      ev::Pointer{point->first, point->second, point->first - pointer_.first, point->second - pointer_.second});
  if (!sent.failed && sent.status == input_status::kDone) {
    pointer_ = *point;
    pointer_sent_epoch_ = input_epoch_;
  }
  return sent;
}

InputOutcome InputCapture::submit_gesture(uint8_t kind, uint8_t phase, float value, float second_value) {
  const std::optional<uint8_t> gesture_class = desktop::gesture_kind::check_class(kind);
  if (!gesture_class || !stream_ || !gesture_allowed(*gesture_class)) return capture_failure(input_status::kDone);
  const InputOutcome sent = submit_viewer_input(
      ev::Gesture{kind, phase, take_sequence(), value, second_value, pointer_.first, pointer_.second});
  // Phases up to Update leave the gesture open, so its kind is recorded for the release burst.
  if (!sent.failed && sent.status == input_status::kDone && phase <= desktop::input_phase::Update) {
    held_gestures_.insert(kind);
  }
  return sent;
}

InputOutcome InputCapture::paste_text(uint64_t epoch, const std::string& text) {
  // The caller passes the epoch in which the paste began; any release since then makes the text
  // stale.
  if (epoch != input_epoch_) return capture_failure(input_status::kUnavailable);
  if (!text_allowed()) return capture_failure(input_status::kDone);
  if (text.empty() || text.size() > kMaxPasteBytes) return capture_failure(input_status::kInvalid);
  if (!ready()) return capture_failure(input_status::kUnavailable);
  // The keys of the paste shortcut must not reach the host around the text.
  desktop::HeldKeys emptied = held_;
  const InputOutcome released = send_key_strokes(desktop::release_all_keys(emptied, key_options_.swap_control_command));
  if (released.failed || released.status != input_status::kDone) return released;
  held_ = std::move(emptied);
  return submit_viewer_input(ev::Text{text});
}

InputOutcome InputCapture::release_after_refusal() {
  // Set before the release, because deliver_input_release reads it within the same call.
  reactivate_ = true;
  return release_all(release_reason::kRefused);
}

InputOutcome InputCapture::submit_viewer_input(ViewerInputEvent event) {
  if (!ready()) return capture_failure(input_status::kUnavailable);
  // Encoding serves only as a check here. An event that cannot be encoded is rejected before it
  // reaches the transport and without releasing anything.
  if (!desktop::encode_input_event(desktop::convert_input_event(event, stream_id_, generation_))) {
    return capture_failure(input_status::kInvalid);
  }
  // Worked out now because the event is moved away below.
  const bool ends = input_ends_something(event);
  set_stream_ids(transport_, stream_id_, generation_);
  bool sent = false;
  bool overflow = false;
  if (stream_accepts_input(transport_)) {
    if (std::holds_alternative<ev::Pointer>(event)) {
      sent = submit_input_event(transport_, std::move(event));
    } else {
      std::optional<ViewerInputEvent> scroll;
      if (auto* update = std::get_if<ev::Scroll>(&event); update && update->phase == desktop::input_phase::Update) {
        // Copied before the event moves into the batch, so that the transport receives the scroll
        // update beside its encoded form.
        scroll = event;
      }
      std::vector<ViewerInputEvent> events;
      events.push_back(std::move(event));
      std::optional<desktop::InputBatch> batch = desktop::make_input_batch(std::move(events));
      if (!batch) return capture_failure(input_status::kInvalid);
      // Every event but motion keeps its place in the queue: keys, buttons
      // and scrolls are never coalesced away.
      const AdmissionVerdict verdict = input_admission(transport_, 0);
      if (verdict.verdict == Admission::Input || verdict.verdict == Admission::Release) {
        sent = submit_admitted_batch(transport_, verdict, std::move(*batch), std::move(scroll));
      } else if (verdict.verdict == Admission::Wait) {
        overflow = true;
      }
    }
  }
  if (sent) return capture_sent();
  if (ends || overflow) {
    // Something may now be stuck down on the host: let go of all of it, and
    // come back by itself once that went out.
    const InputOutcome released = release_after_refusal();
    if (released.failed) return released;
  }
  // The event itself was not sent even if the release succeeded, so the caller must not record it
  // as held.
  return capture_failure(input_status::kUnavailable);
}

}  // namespace corvanta::viewer
