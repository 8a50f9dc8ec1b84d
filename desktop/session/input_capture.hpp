#pragma once
// The input of one viewer surface on its way to the remote host: whether it
// may flow now, the records it becomes, and everything it holds down on the
// host, so that losing focus, a stream change or a refused event lets go of
// all of it in one burst. GTK main thread only; the transport is reached only
// through its own operations.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "desktop/core/daemon_records.hpp"
#include "desktop/core/held_keys.hpp"
#include "desktop/session/transport_input.hpp"

namespace corvanta::viewer {

// The status of an operation's answer.
namespace input_status {
inline constexpr uint8_t kDone = 0;         // sent or nothing to do; as a failure: ignored
inline constexpr uint8_t kInvalid = 1;      // input that cannot be sent; on success: a release kept pending
inline constexpr uint8_t kUnavailable = 4;  // not ready, or not taken now
}  // namespace input_status

// An operation's answer: `failed` with a status, or success with a status.
// Only failures that were neither ignored nor merely unavailable are worth
// reporting.
struct InputOutcome {
  bool failed = false;
  uint8_t status = input_status::kDone;
  friend bool operator==(const InputOutcome&, const InputOutcome&) = default;
};
inline bool reportable(const InputOutcome& outcome) {
  return outcome.failed && outcome.status != input_status::kDone && outcome.status != input_status::kUnavailable;
}

// Why everything was let go of; the window adds its own reasons (3, 5-8).
namespace release_reason {
inline constexpr uint8_t kFocusLost = 0;
inline constexpr uint8_t kRefused = 1;
inline constexpr uint8_t kCombination = 2;
inline constexpr uint8_t kClosing = 3;
inline constexpr uint8_t kStreamChange = 4;
inline constexpr uint8_t kNone = 255;
}  // namespace release_reason

// Four capability bytes: 0 is only handed to the transport, 1 allows text,
// 2 zoom gestures, 3 the other gestures.
using InputCapabilities = std::array<uint8_t, 4>;
inline constexpr InputCapabilities kViewerWindowCapabilities{0, 1, 1, 0};

inline constexpr size_t kMaxPasteBytes = 1048576;

struct PictureRect {
  double x = 0, y = 0, width = 0, height = 0;
};

enum class CommitText : uint8_t { Nothing, KeyCharacter, Text };

class InputCapture {
 public:
  InputCapture(TransportHandle transport, InputCapabilities capabilities);

  InputOutcome set_input_stream(std::optional<desktop::daemon_record::StreamDescription> description,
                                uint32_t stream_id, uint32_t generation, bool inactive);
  InputOutcome set_surface_focused(bool focused);
  InputOutcome set_shortcuts_inhibited(bool inhibited);
  InputOutcome release_all_input(uint8_t reason);
  // `physical` is false when a committed character is replayed as its key.
  InputOutcome submit_key(uint32_t key_code, bool pressed, bool physical, bool caps_lock);
  InputOutcome submit_button(uint8_t button, bool pressed);
  InputOutcome submit_pointer_motion(const PictureRect& rect, double x, double y);
  InputOutcome submit_gesture(uint8_t kind, uint8_t phase, float value, float second_value);
  InputOutcome paste_text(uint64_t epoch, const std::string& text);
  InputOutcome submit_viewer_input(ViewerInputEvent event);

  // Sends a pending release burst again (the focus handler's retry).
  InputOutcome deliver_input_release();
  // The surface regains input by itself after the pending release.
  void set_reactivate(bool value) { reactivate_ = value; }
  // Marks the surface focused and active without a pending release.
  void resume_focus();

  bool ready() const;
  bool active() const { return active_; }
  bool focused() const { return focused_; }
  bool reactivate() const { return reactivate_; }
  bool grab() const { return grab_; }
  bool release_pending() const { return release_pending_; }
  bool inactive() const { return inactive_; }
  bool text_allowed() const { return capabilities_[1] != 0; }
  bool gesture_allowed(uint8_t gesture_class) const;
  uint8_t release_reason() const { return release_reason_; }
  uint64_t input_epoch() const { return input_epoch_; }
  uint32_t sequence() const { return sequence_; }
  uint32_t take_sequence() { return sequence_++; }
  std::pair<float, float> pointer() const { return pointer_; }
  bool scroll_open() const { return scroll_open_; }
  void set_scroll_open() { scroll_open_ = true; }
  const desktop::HeldKeys& held_keys() const { return held_; }
  const std::set<uint16_t>& pressed_keys() const { return pressed_keys_; }
  const std::set<uint8_t>& held_buttons() const { return held_buttons_; }
  const std::optional<desktop::daemon_record::StreamDescription>& stream() const { return stream_; }
  const TransportHandle& transport() const { return transport_; }

 private:
  bool stream_flags_ready() const;
  void write_capabilities();
  InputOutcome release_all(uint8_t reason);
  InputOutcome release_after_refusal();
  InputOutcome send_key_strokes(const std::vector<desktop::KeyStroke>& strokes);

  TransportHandle transport_;
  InputCapabilities capabilities_;
  std::optional<desktop::daemon_record::StreamDescription> stream_;
  desktop::HeldKeys held_;
  desktop::KeyOptions key_options_;
  uint32_t stream_id_ = 0;
  uint32_t generation_ = 0;
  std::set<uint16_t> pressed_keys_;
  std::set<uint8_t> held_buttons_;
  std::set<uint8_t> held_gestures_;
  std::pair<float, float> pointer_{0.5f, 0.5f};
  // The input epoch in which `pointer_` last went out as motion; none yet.
  std::optional<uint64_t> pointer_sent_epoch_;
  uint64_t input_epoch_ = 0;
  uint32_t sequence_ = 0;
  bool inactive_ = true;
  bool active_ = false;
  bool grab_ = false;
  bool scroll_open_ = false;
  bool release_pending_ = false;
  bool focused_ = false;
  bool reactivate_ = false;
  bool shortcuts_inhibited_ = false;
  uint8_t release_reason_ = release_reason::kNone;
};

// The PC scan code (and extended flag) of an XKB key code; none for a key
// that is not sent.
std::optional<std::pair<uint16_t, bool>> scan_code_of(uint32_t key_code);

// The point inside `rect` (edges included), normalized; none for a point
// outside, a rectangle without area or values that are not finite.
std::optional<std::pair<float, float>> map_point_to_frame(const PictureRect& rect, double x, double y);

CommitText classify_commit_text(const std::string& text, int32_t key_character, bool modified);

}  // namespace corvanta::viewer
