#pragma once
// Everything a desktop transport still has to write to the daemon. The queue
// orders what is written, coalesces scrolling and the pointer position, turns
// input events into records only when the next one is asked for, by the
// writer or by a thread sending while it sleeps (so input withdrawn meanwhile
// never reaches the wire) and bounds what may wait
// through credit classes whose waiters are told when room is freed.
//
// It has no lock of its own: every call runs under the transport's state lock.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "desktop/core/viewer_input.hpp"
#include "desktop/core/wire_bytes.hpp"

namespace corvanta::viewer {

using desktop::Bytes;
using desktop::InputBatch;

// Credit classes: 0 none (the start record; records made from a batch, whose
// batch carries the credit), 1 admitted input batches, 2 the release batch,
// 3 control records and scroll entries.
inline constexpr uint8_t kNoCredit = 0;
inline constexpr uint8_t kInputCredit = 1;
inline constexpr uint8_t kReleaseCredit = 2;
inline constexpr uint8_t kControlCredit = 3;
inline constexpr uint8_t kNothingInFlight = 255;
inline constexpr uint64_t kClassLimit = 8;
inline constexpr double kScrollLimit = 4096.0;
inline constexpr double kScrollChunk = 64.0;

struct ScrollState {
  uint32_t sequence = 0;
  uint32_t id1 = 0;
  uint32_t id2 = 0;
  double dx = 0;
  double dy = 0;
  float x = 0;
  float y = 0;
};

// Refused when a value is not finite or the position lies outside 0..1; the
// movement is kept within ±4096.
std::optional<ScrollState> make_scroll_state(uint32_t sequence, uint32_t id1, uint32_t id2, float dx, float dy,
                                             float x, float y);

// Whether a record (framed bytes) holds pointer, button, scroll, key, text or
// gesture input: what letting go of held input drops.
bool is_held_input_record(const Bytes& record);

struct InputCredits {
  uint64_t class1 = 0;
  uint64_t class3 = 0;
  bool class2_in_flight = false;
  bool class1_paused = false;
  bool class1_overflow_noted = false;
  bool class1_waiter = false;
  bool class2_waiter = false;
  bool class3_waiter = false;

  void release(uint8_t credit_class);
};

class InputQueue {
 public:
  bool queue_start_record(Bytes bytes);
  bool push_priority_marker();
  bool queue_control_record(std::vector<Bytes> records, bool allowed_before_start);
  bool replace_pointer_state(Bytes record);
  bool queue_scroll(uint32_t sequence, uint32_t id1, uint32_t id2, float dx, float dy, float x, float y);
  bool queue_input_batch(uint8_t credit_class, InputBatch batch, uint32_t id1, uint32_t id2,
                         std::optional<ScrollState> scroll);

  // The next encoded record to write; nothing when idle. Each record handed
  // out must be completed before the next is asked for.
  std::optional<Bytes> next_outgoing_record(uint64_t now_ns);
  void complete_record();

  // Drops queued input that stands for held keys, buttons, pointer or
  // scrolling; the release batch and control records stay.
  void clear_held_input();
  void close();
  // Clears every waiter that now has room; true when one was cleared.
  bool release_waiters();

  bool closed() const { return closed_; }
  bool started() const { return started_; }
  InputCredits& credits() { return credits_; }
  const InputCredits& credits() const { return credits_; }

 private:
  struct QueuedBatch {
    InputBatch batch;
    uint32_t id1 = 0;
    uint32_t id2 = 0;
    uint8_t credit_class = kNoCredit;
  };
  struct EncodedRecords {
    std::vector<Bytes> records;
    uint8_t credit_class = kNoCredit;
  };
  struct ScrollRef {
    uint64_t sequence = 0;
  };
  struct PriorityMarker {};
  using Entry = std::variant<QueuedBatch, EncodedRecords, ScrollRef, PriorityMarker>;
  using Pending = std::variant<std::monostate, ScrollState, QueuedBatch>;

  bool join_last_scroll(const ScrollState& addition);
  void set_current(std::vector<Bytes> records, uint8_t credit_class);
  void drop_current();
  void append_scroll(const ScrollState& state);
  std::optional<Bytes> encode_input_record();

  std::optional<uint64_t> last_scroll_;
  std::deque<Entry> fifo_;
  // The records of the entry being handed out, from `current_next_` on; kept
  // as the entry's own vector so taking an entry moves no record.
  std::vector<Bytes> current_;
  size_t current_next_ = 0;
  uint8_t current_class_ = kNoCredit;
  std::optional<Bytes> latest_pointer_;
  Pending pending_;
  std::map<uint64_t, ScrollState> scrolls_;
  uint64_t next_scroll_ = 0;
  uint64_t pointer_budget_ = 0;
  InputCredits credits_;
  bool closed_ = false;
  bool started_ = false;
  bool marker_pending_ = false;
  uint8_t in_flight_ = kNothingInFlight;
};

}  // namespace corvanta::viewer
