/*
 * Holds what waits to be written and hands it out one encoded record at a time. Entries pass
 * through a FIFO; taking one moves it to pending_ or current_, and encode_input_record empties
 * those two before it looks at the FIFO again. The newest pointer position stands outside this
 * order and gets turns of its own. Control and scroll calls take a credit here, while batches
 * arrive with theirs already taken; it comes back when the entry is finished or dropped, or when a
 * batch is folded into a scroll. The writer calls complete_record after each record, before it
 * asks for the next.
 */
#include "desktop/session/input_queue.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/base/log.hpp"
#include "desktop/core/input_record.hpp"

namespace corvanta::viewer {
namespace {

// Comparisons with NaN are false, so the range tests also reject a NaN position.
bool finite_position(float dx, float dy, float x, float y) {
  return std::isfinite(dx) && std::isfinite(dy) && x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f;
}

double clamp_movement(double v) { return std::clamp(v, -kScrollLimit, kScrollLimit); }

void log_input_line(const std::string& text) {
  logging::write(logging::Component::Desktop, logging::Severity::Info, text);
}

}  // namespace

std::optional<ScrollState> make_scroll_state(uint32_t sequence, uint32_t id1, uint32_t id2, float dx, float dy,
                                             float x, float y) {
  if (!finite_position(dx, dy, x, y)) return std::nullopt;
  return ScrollState{sequence, id1, id2, clamp_movement(dx), clamp_movement(dy), x, y};
}

bool is_held_input_record(const Bytes& record) {
  if (record.empty()) return false;
  namespace kind = desktop::record_kind;
  switch (record[0]) {
    case kind::Pointer: case kind::Button: case kind::Scroll: case kind::Key: case kind::Text: case kind::Gesture:
      return true;
    default: return false;
  }
}

// Counters stop at zero, and kNoCredit and kNothingInFlight reach default and change nothing.
// Giving back the release credit also lifts the pause on class 1.
void InputCredits::release(uint8_t credit_class) {
  switch (credit_class) {
    case kInputCredit:
      if (class1 > 0) --class1;
      break;
    case kReleaseCredit:
      class2_in_flight = false;
      class1_paused = false;
      break;
    case kControlCredit:
      if (class3 > 0) --class3;
      break;
    default: break;
  }
}

// A second start record is reported as accepted but not queued, so the first one stands. Records
// allowed before the start keep their place ahead of it.
bool InputQueue::queue_start_record(Bytes bytes) {
  if (closed_) return false;
  if (started_) return true;
  last_scroll_.reset();
  fifo_.push_back(EncodedRecords{{std::move(bytes)}, kNoCredit});
  started_ = true;
  return true;
}

// One waiting marker serves repeated requests; marker_pending_ falls when the marker is taken from
// the FIFO.
bool InputQueue::push_priority_marker() {
  if (closed_ || !started_) return false;
  if (!marker_pending_) {
    marker_pending_ = true;
    fifo_.push_back(PriorityMarker{});
  }
  return true;
}

// One credit covers the whole group of records. An empty group is refused because the credit
// returns with the group's last record, so it would not come back.
bool InputQueue::queue_control_record(std::vector<Bytes> records, bool allowed_before_start) {
  if (closed_ || (!started_ && !allowed_before_start) || records.empty()) return false;
  // Cleared before the room check, so even a refused control record stops later scrolling from
  // joining an entry queued earlier.
  last_scroll_.reset();
  if (credits_.class3 >= kClassLimit) {
    credits_.class3_waiter = true;
    return false;
  }
  ++credits_.class3;
  fifo_.push_back(EncodedRecords{std::move(records), kControlCredit});
  return true;
}

bool InputQueue::replace_pointer_state(Bytes record) {
  if (closed_ || !started_) return false;
  latest_pointer_ = std::move(record);
  return true;
}

// Joining takes no credit, so it works even when class 3 is full. Movement adds up within the
// limit, while sequence and position come from the newest call.
bool InputQueue::join_last_scroll(const ScrollState& addition) {
  if (!last_scroll_) return false;
  auto found = scrolls_.find(*last_scroll_);
  if (found == scrolls_.end()) return false;
  ScrollState& waiting = found->second;
  if (waiting.id1 != addition.id1 || waiting.id2 != addition.id2) return false;
  waiting.sequence = addition.sequence;
  waiting.x = addition.x;
  waiting.y = addition.y;
  waiting.dx = clamp_movement(waiting.dx + addition.dx);
  waiting.dy = clamp_movement(waiting.dy + addition.dy);
  return true;
}

// Callers have checked that class 3 has room. The FIFO holds just the id, so a join can change the
// state in scrolls_ without searching the queue.
void InputQueue::append_scroll(const ScrollState& state) {
  ++credits_.class3;
  uint64_t sequence = next_scroll_++;
  scrolls_[sequence] = state;
  fifo_.push_back(ScrollRef{sequence});
  last_scroll_ = sequence;
}

bool InputQueue::queue_scroll(uint32_t sequence, uint32_t id1, uint32_t id2, float dx, float dy, float x, float y) {
  if (closed_ || !started_) return false;
  auto state = make_scroll_state(sequence, id1, id2, dx, dy, x, y);
  if (state && join_last_scroll(*state)) return true;
  last_scroll_.reset();
  if (!state) return false;
  if (credits_.class3 >= kClassLimit) {
    credits_.class3_waiter = true;
    return false;
  }
  append_scroll(*state);
  return true;
}

// The caller has already taken the batch's credit, so the paths that do not queue the batch give
// it back here.
bool InputQueue::queue_input_batch(uint8_t credit_class, InputBatch batch, uint32_t id1, uint32_t id2,
                                   std::optional<ScrollState> scroll) {
  if (closed_) {
    credits_.release(credit_class);
    return false;
  }
  if (credit_class == kReleaseCredit) {
    if (scroll || !desktop::check_release_batch(batch)) {
      credits_.release(kReleaseCredit);
      return false;
    }
  } else if (scroll) {
    // Scrolling travels as coalesced movement; the batch's credit goes back
    // at once.
    if (join_last_scroll(*scroll)) {
      credits_.release(credit_class);
      return true;
    }
    last_scroll_.reset();
    if (credits_.class3 < kClassLimit) {
      append_scroll(*scroll);
      credits_.release(credit_class);
      return true;
    }
  }
  // A batch whose scroll found no room in class 3 lands here too and waits as ordinary events
  // under its own credit.
  last_scroll_.reset();
  fifo_.push_back(QueuedBatch{std::move(batch), id1, id2, credit_class});
  return true;
}

std::optional<Bytes> InputQueue::encode_input_record() {
  for (;;) {
    if (current_next_ < current_.size()) {
      Bytes record = std::move(current_[current_next_++]);
      // The credit falls due with the last record of the group; in_flight_ keeps its class until
      // complete_record says that record is written.
      if (current_next_ == current_.size()) {
        in_flight_ = current_class_;
        drop_current();
      }
      return record;
    }
    if (auto* remainder = std::get_if<ScrollState>(&pending_)) {
      if (remainder->dx == 0 && remainder->dy == 0) {
        credits_.release(kControlCredit);
        pending_ = std::monostate{};
        continue;
      }
      double chunk_x = std::clamp(remainder->dx, -kScrollChunk, kScrollChunk);
      double chunk_y = std::clamp(remainder->dy, -kScrollChunk, kScrollChunk);
      // Subtracted before encoding, so a chunk that fails to encode is skipped and the loop still
      // ends. With dx 150 and dy 10 the chunks are (64, 10), (64, 0) and (22, 0).
      remainder->dx -= chunk_x;
      remainder->dy -= chunk_y;
      desktop::input_record::Scroll scroll{remainder->sequence, remainder->id1, remainder->id2, 2,
                                           static_cast<float>(chunk_x), static_cast<float>(chunk_y),
                                           remainder->x, remainder->y};
      if (auto encoded = desktop::encode_wire_record(scroll)) return std::move(*encoded);
      continue;
    }
    if (auto* pending = std::get_if<QueuedBatch>(&pending_)) {
      // This point is reached after current_ is used up and its last record completed, so the
      // batch is fully written and its credit can go back.
      if (pending->batch.index >= pending->batch.events.size()) {
        credits_.release(pending->credit_class);
        pending_ = std::monostate{};
        continue;
      }
      auto record =
          desktop::convert_input_event(pending->batch.events[pending->batch.index++], pending->id1, pending->id2);
      auto encoded = desktop::encode_input_event(record);
      if (!encoded) {
        log_input_line("dropped an unencodable input record kind=" +
                    std::to_string(desktop::input_record_kind(record)));
        continue;
      }
      set_current(std::move(*encoded), kNoCredit);
      continue;
    }
    if (fifo_.empty()) return std::nullopt;
    Entry& entry = fifo_.front();
    std::optional<Bytes> marker;
    if (auto* batch = std::get_if<QueuedBatch>(&entry)) {
      pending_ = std::move(*batch);
    } else if (auto* records = std::get_if<EncodedRecords>(&entry)) {
      set_current(std::move(records->records), records->credit_class);
    } else if (auto* ref = std::get_if<ScrollRef>(&entry)) {
      if (last_scroll_ == ref->sequence) last_scroll_.reset();
      auto found = scrolls_.find(ref->sequence);
      if (found == scrolls_.end()) {
        credits_.release(kControlCredit);
      } else {
        // The entry's credit stays taken until the remainder is used up.
        pending_ = found->second;
        scrolls_.erase(found);
      }
    } else {
      marker_pending_ = false;
      if (auto encoded = desktop::encode_wire_record(desktop::input_record::Marker{})) marker = std::move(*encoded);
    }
    fifo_.pop_front();
    if (marker) return marker;
  }
}

void InputQueue::set_current(std::vector<Bytes> records, uint8_t credit_class) {
  current_ = std::move(records);
  current_next_ = 0;
  current_class_ = credit_class;
}

void InputQueue::drop_current() {
  current_.clear();
  current_next_ = 0;
  current_class_ = kNoCredit;
}

std::optional<Bytes> InputQueue::next_outgoing_record(uint64_t) {
  if (closed_) return std::nullopt;
  // Groups without a credit, such as the start record, set in_flight_ to 0, which counts as in
  // flight too; just 255 means none.
  if (in_flight_ != kNothingInFlight) {
    std::fputs("desktop: next before completed\n", stderr);
    std::abort();
  }
  // After a pointer record up to eight others go first, then a newer position gets its turn, or
  // sooner if nothing else waits. Steady motion thus cannot hold back keys, nor a full queue the
  // pointer.
  if (pointer_budget_ != 0) {
    if (auto record = encode_input_record()) {
      --pointer_budget_;
      return record;
    }
  }
  if (latest_pointer_) {
    Bytes record = std::move(*latest_pointer_);
    latest_pointer_.reset();
    pointer_budget_ = kClassLimit;
    return record;
  }
  return encode_input_record();
}

// Pointer, marker and scroll records leave in_flight_ at 255, so completing them releases nothing.
void InputQueue::complete_record() {
  uint8_t finished = in_flight_;
  in_flight_ = kNothingInFlight;
  credits_.release(finished);
}

void InputQueue::clear_held_input() {
  latest_pointer_.reset();
  last_scroll_.reset();

  std::deque<Entry> kept;
  for (Entry& entry : fifo_) {
    if (auto* records = std::get_if<EncodedRecords>(&entry)) {
      bool held = std::any_of(records->records.begin(), records->records.end(), is_held_input_record);
      // One held record drops its whole group, whose single credit then goes back.
      if (records->credit_class == kReleaseCredit || !held) {
        kept.push_back(std::move(entry));
      } else {
        credits_.release(records->credit_class);
      }
    } else if (auto* batch = std::get_if<QueuedBatch>(&entry)) {
      if (batch->credit_class == kReleaseCredit) {
        kept.push_back(std::move(entry));
      } else {
        credits_.release(batch->credit_class);
      }
    } else if (auto* ref = std::get_if<ScrollRef>(&entry)) {
      scrolls_.erase(ref->sequence);
      credits_.release(kControlCredit);
    } else {
      kept.push_back(std::move(entry));
    }
  }
  fifo_ = std::move(kept);

  // What is being handed out right now belongs to the release batch: keep it.
  auto* pending_batch = std::get_if<QueuedBatch>(&pending_);
  // While records made from a release batch are in current_, the batch itself is still in
  // pending_, so the first test protects both.
  if ((pending_batch && pending_batch->credit_class == kReleaseCredit) || current_class_ == kReleaseCredit) return;
  if (std::holds_alternative<ScrollState>(pending_)) {
    credits_.release(kControlCredit);
  } else if (pending_batch) {
    credits_.release(pending_batch->credit_class);
  }
  pending_ = std::monostate{};

  if (std::any_of(current_.begin() + static_cast<ptrdiff_t>(current_next_), current_.end(), is_held_input_record)) {
    // Records made from a batch carry kNoCredit, so the credit returned above is not returned
    // twice. in_flight_ is left alone: a record already handed out returns its credit on
    // completion.
    credits_.release(current_class_);
    drop_current();
  }
}

void InputQueue::close() {
  closed_ = true;
  fifo_.clear();
  pending_ = std::monostate{};
  drop_current();
  scrolls_.clear();
  last_scroll_.reset();
  latest_pointer_.reset();
  credits_.class1_waiter = false;
  credits_.class2_waiter = false;
  credits_.class3_waiter = false;
}

// Class 1 needs the pause lifted as well as a count below eight. A true result is a one-time
// signal, because the flag is cleared with it.
bool InputQueue::release_waiters() {
  if (closed_) return false;
  bool woken = false;
  if (credits_.class2_waiter && !credits_.class2_in_flight) {
    credits_.class2_waiter = false;
    woken = true;
  }
  if (credits_.class1_waiter && !credits_.class1_paused && credits_.class1 < kClassLimit) {
    credits_.class1_waiter = false;
    woken = true;
  }
  if (credits_.class3_waiter && credits_.class3 < kClassLimit) {
    credits_.class3_waiter = false;
    woken = true;
  }
  return woken;
}

}  // namespace corvanta::viewer
