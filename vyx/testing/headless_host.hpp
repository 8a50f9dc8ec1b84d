#pragma once
// A host without GTK for tests: it takes the engine's op batches, applies
// them to an in-memory view tree on the test's thread, and sends view events
// and other messages back the way the real host does.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vyx/engine/mailbox.hpp"
#include "vyx/protocol/host_op.hpp"
#include "vyx/protocol/host_sink.hpp"

namespace vyx::testing {

struct TestNode {
  uint32_t id = 0;
  ViewKind kind = ViewKind::Plain;
  uint32_t parent = 0;  // 0: not in the tree
  std::vector<uint32_t> children;
  Rect frame;
  std::shared_ptr<const Style> style;
  std::shared_ptr<const ViewProps> props;
  std::shared_ptr<const TextContent> text;
  std::shared_ptr<const PositionedText> text_layout;  // released by each SetText
  TextOrigin text_origin;
  std::optional<Rect> descendant_bounds;
  std::optional<ImageSource> image;
  EventMask events;
  uint16_t interaction_flags = 0;
  uint32_t interaction = 0;  // the state bits the host tracks
  std::shared_ptr<const TextFieldProps> input_props;
  std::optional<Rect> input_frame;  // where the field's native widget sits
  bool popped = false;  // a screen taken off by a back step, still a child
  std::string input_value;
  uint32_t input_count = 0;  // the user's text changes
  std::vector<HostCommand> commands;
};

class HeadlessHost : public HostSink {
 public:
  HeadlessHost();

  // HostSink, called on the engine thread.
  void push_op_batch(OpBatch batch) override;
  void push_host_text(std::string_view bytes) override;
  void push_host_text_display(std::string text) override;
  void request_surface_tick() override;
  void notify_host_callback() override;

  // Where messages go; without a sender every message is dropped.
  void attach(EngineSender sender) { sender_ = std::move(sender); }

  // Applies every queued batch; answers how many were applied.
  std::size_t pump();
  // Waits (up to the timeout) until `done` holds after a pump.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits for at least one more batch and applies it.
  bool wait_for_batch(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  bool send(EngineMessage message) const { return sender_.send(std::move(message)); }
  // Sends a view event if the node listens to that kind, as the host does.
  bool send_event(uint32_t node, ViewEventKind kind, Value value = {}) const;
  bool press(uint32_t node) const { return send_event(node, ViewEventKind::Press); }
  // Taps what is under a root point, as the real host chooses: the view hit
  // there (searching through descendant bounds) when it takes presses and
  // does not refuse them, else the nearest ancestor that takes presses and
  // allows them. Sends onPressIn, onPressOut and onPress as the target
  // listens; true when onPress went out.
  bool press_at(float x, float y) const;
  // The view a press at a root point goes to (0: none).
  uint32_t press_target(float x, float y) const;
  // The deepest view at a root point (0: none but the root).
  uint32_t hit_test(float x, float y) const;
  // A view's rectangle in root coordinates.
  Rect root_rect(uint32_t id) const;
  // The user types: the field's text becomes `text`, its change count goes
  // up by one, and onChangeText carries both.
  bool type_text(uint32_t node, std::string text);
  // Pointer or focus state of a view, gated as the host gates it: pressed and
  // hovered change only on a view whose style has that flag. False when
  // nothing was sent.
  bool set_interaction(uint32_t node, uint32_t bit, bool on);
  // Waits until the engine has handled everything sent so far and sent its
  // batch, then applies what arrived. False when the engine has stopped.
  bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // A back step as the real host takes it with no layer open: the innermost
  // shown navigation container with more than one screen takes its top
  // screen off (it stays a child, hidden, until the engine removes it) and
  // sends it onDismiss. False when nothing could go back.
  bool navigate_back();
  // Presses the shortcut with this id (onKeyCommand at the root).
  bool press_shortcut(uint32_t id) const;
  // Sends the frame the engine asked for; false when none was requested.
  bool deliver_frame();

  const TestNode* node(uint32_t id) const;
  const TestNode& root() const { return *node(1); }
  // The first node in document order whose text is `text`.
  const TestNode* find_text(std::string_view text) const;
  std::string text_of(uint32_t id) const;

  std::size_t batches_applied() const { return batches_applied_; }
  const std::vector<uint8_t>& applied_kinds() const { return applied_kinds_; }
  std::shared_ptr<const std::vector<ShortcutSpec>> shortcuts() const { return shortcuts_; }
  std::vector<std::string> host_texts() const;
  int host_callbacks() const;

 private:
  void apply(HostOp& op);
  void detach(uint32_t child);
  TestNode* mounted(uint32_t id);
  uint32_t hit_below(uint32_t id, float x, float y) const;
  bool shown(const TestNode& n) const;
  uint32_t innermost_back_container(uint32_t id) const;
  uint32_t top_screen(const TestNode& container) const;
  const TestNode* find_text_below(uint32_t id, std::string_view text) const;

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<OpBatch> queue_;
  std::vector<std::string> host_texts_;
  bool frame_requested_ = false;
  int host_callbacks_ = 0;

  // Test-thread state.
  EngineSender sender_;
  std::map<uint32_t, TestNode> nodes_;
  std::size_t batches_applied_ = 0;
  std::vector<uint8_t> applied_kinds_;
  std::shared_ptr<const std::vector<ShortcutSpec>> shortcuts_;
};

}  // namespace vyx::testing
