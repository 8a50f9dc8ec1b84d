/*
 * Decides whether the viewer's input may go to the host and puts it on the transport's queue.
 * Batches go in two steps: input_admission() takes a credit and answers with the stream ids and
 * the input epoch, and submit_admitted_batch() queues the batch under that verdict or gives the
 * credit back. Single events go to submit_input_event(), which sends text through the same two
 * steps and queues the rest directly. They share the fields behind the state lock, and a verdict
 * whose epoch has passed is refused.
 */
#include "desktop/session/transport_input.hpp"

#include <limits>

#include "desktop/core/host_access.hpp"
#include "desktop/core/input_record.hpp"

namespace corvanta::viewer {
namespace {

namespace ev = desktop::input_event;

bool input_accepted(const TransportFields& f) {
  if (f.closed || !f.started || f.view_only || f.input_refused || f.input_held || !f.focused) return false;
  // Verdicts are told apart by epoch, and a counter at its maximum has no next value, so input is
  // refused there.
  if (f.input_epoch == std::numeric_limits<uint64_t>::max()) return false;
  if (!f.description) return false;
  namespace flag = desktop::description_flag;
  // Every TakesInput bit must be set, not just one. The tests use 0x1C as a stream that takes
  // input, while 0x0C, 0x14 and 0x18 each lack a bit and are refused.
  return (f.description->flags & flag::TakesInput) == flag::TakesInput && !f.description->displays.empty();
}

bool gesture_allowed(const TransportFields& f, const ev::Gesture& gesture) {
  auto check_class = desktop::gesture_kind::check_class(gesture.gesture_kind);
  return check_class && f.description && desktop::gesture_permitted(f.gesture_grants, *f.description, *check_class);
}

bool event_accepted(const TransportFields& f, const ViewerInputEvent& event) {
  if (!input_accepted(f)) return false;
  if (auto* gesture = std::get_if<ev::Gesture>(&event)) return gesture_allowed(f, *gesture);
  return true;
}

uint8_t verdict_class(const AdmissionVerdict& verdict) {
  switch (verdict.verdict) {
    case Admission::Input: return kInputCredit;
    case Admission::Release: return kReleaseCredit;
    default: return kNoCredit;
  }
}

std::optional<ScrollState> admitted_scroll(const ViewerInputEvent& event, const AdmissionVerdict& verdict) {
  auto* scroll = std::get_if<ev::Scroll>(&event);
  if (!scroll || scroll->phase != desktop::input_phase::Update) return std::nullopt;
  return make_scroll_state(scroll->sequence, verdict.id1, verdict.id2, scroll->dx, scroll->dy, scroll->x, scroll->y);
}

AdmissionVerdict admit(const TransportFields& f, Admission verdict) {
  return AdmissionVerdict{f.stream_id1, f.stream_id2, f.input_epoch, verdict};
}

}  // namespace

bool stream_accepts_input(const TransportHandle& handle) {
  TransportLock lock(*handle, TransportLock::Wake::Quiet);
  // Stricter than submit_input_event(), which does not look at the pending fields: with a viewport
  // waiting this says no while a pointer event is still taken.
  return input_accepted(*lock) && !lock->pending_viewport && !lock->pending_flag;
}

AdmissionVerdict input_admission(const TransportHandle& handle, uint8_t request) {
  TransportLock lock(*handle, TransportLock::Wake::Quiet);
  TransportFields& f = *lock;
  InputCredits& credits = f.queue.credits();
  if (f.closed || !f.started) return admit(f, Admission::Refused);
  bool queue_open = !f.queue.closed() && f.queue.started();
  // The release class skips input_accepted(), so a view-only or unfocused stream can still let go
  // of keys. One release is in flight at a time, and taking it pauses class 1.
  if (request & 1) {
    if (!queue_open) return admit(f, Admission::Refused);
    if (credits.class2_in_flight) {
      credits.class2_waiter = true;
      return admit(f, Admission::Wait);
    }
    credits.class2_in_flight = credits.class1_paused = credits.class1_overflow_noted = true;
    return admit(f, Admission::Release);
  }
  if (!input_accepted(f) || !queue_open) return admit(f, Admission::Refused);
  if (credits.class1 >= kClassLimit || credits.class1_paused) {
    // Class 1 ran over: it stays paused until the capture has let go of
    // everything through a release batch.
    if (!credits.class1_overflow_noted) credits.class1_paused = credits.class1_overflow_noted = true;
    credits.class1_waiter = true;
    return admit(f, Admission::Wait);
  }
  // The credit is taken before the batch is handed in, so the caller must pass the verdict to
  // submit_admitted_batch(), and only once; a verdict that is dropped keeps its credit.
  ++credits.class1;
  credits.class1_overflow_noted = false;
  credits.class1_waiter = false;
  return admit(f, Admission::Input);
}

bool submit_admitted_batch(const TransportHandle& handle, const AdmissionVerdict& verdict, desktop::InputBatch batch,
                           std::optional<ViewerInputEvent> scroll_event) {
  uint8_t credit_class = verdict_class(verdict);
  if (credit_class == kNoCredit) return false;
  TransportLock lock(*handle, TransportLock::Wake::Input);
  TransportFields& f = *lock;
  auto refuse = [&] {
    f.queue.credits().release(credit_class);
    return false;
  };
  std::optional<ScrollState> scroll;
  if (scroll_event) {
    scroll = admitted_scroll(*scroll_event, verdict);
    if (!scroll) return refuse();
  }
  // Input cleared since the admission is never sent.
  if (verdict.epoch != f.input_epoch) return refuse();
  if (scroll && (credit_class == kReleaseCredit || !input_accepted(f))) return refuse();
  if (credit_class == kReleaseCredit) {
    if (!desktop::check_release_batch(batch)) return refuse();
  } else {
    // What remaining_events() leaves needs a stream that still takes input; a batch with nothing
    // left is queued without that test.
    auto remaining = desktop::remaining_events(batch);
    if (!remaining.empty()) {
      if (!input_accepted(f)) return refuse();
      for (const ViewerInputEvent& event : remaining) {
        auto* gesture = std::get_if<ev::Gesture>(&event);
        if (gesture && !gesture_allowed(f, *gesture)) return refuse();
      }
    }
  }
  return f.queue.queue_input_batch(credit_class, std::move(batch), verdict.id1, verdict.id2, scroll);
}

bool submit_input_event(const TransportHandle& handle, ViewerInputEvent event) {
  // Text goes as a batch with a credit. If the class is full or paused the answer is false and the
  // text is dropped, not kept for later.
  if (std::holds_alternative<ev::Text>(event)) {
    {
      TransportLock lock(*handle);
      if (!event_accepted(*lock, event)) return false;
    }
    // The batch is made outside the lock; admission checks the stream again.
    std::vector<ViewerInputEvent> events;
    events.push_back(std::move(event));
    auto batch = desktop::make_input_batch(std::move(events));
    if (!batch) return false;
    AdmissionVerdict verdict = input_admission(handle, 0);
    if (verdict.verdict != Admission::Input && verdict.verdict != Admission::Release) return false;
    return submit_admitted_batch(handle, verdict, std::move(*batch), std::nullopt);
  }

  // Everything else is converted and queued under the same hold of the lock
  // that found the stream accepting it. Motion stays with the writer, so a
  // burst of it coalesces as before instead of costing a send each.
  TransportLock lock(*handle, std::holds_alternative<ev::Pointer>(event) ? TransportLock::Wake::All
                                                                         : TransportLock::Wake::Input);
  TransportFields& f = *lock;
  if (!event_accepted(f, event)) return false;
  if (std::holds_alternative<ev::Pointer>(event)) {
    // Only the newest position waits to be written.
    auto record = desktop::encode_wire_record(desktop::convert_input_event(event, f.stream_id1, f.stream_id2));
    if (!record) return false;
    return f.queue.replace_pointer_state(std::move(*record));
  }
  // Updates can merge in the queue: in the tests three in a row leave as one record. Other scroll
  // phases are encoded as control records.
  if (auto* scroll = std::get_if<ev::Scroll>(&event); scroll && scroll->phase == desktop::input_phase::Update) {
    return f.queue.queue_scroll(scroll->sequence, f.stream_id1, f.stream_id2, scroll->dx, scroll->dy, scroll->x,
                                scroll->y);
  }
  auto records = desktop::encode_input_event(desktop::convert_input_event(event, f.stream_id1, f.stream_id2));
  if (!records) return false;
  return f.queue.queue_control_record(std::move(*records), false);
}

bool submit_release_batch(const TransportHandle& handle, desktop::InputBatch batch) {
  // Checked before the lock, so an unfit batch leaves focus and queued input as they were.
  if (!desktop::check_release_batch(batch)) return false;
  TransportLock lock(*handle, TransportLock::Wake::Input);
  TransportFields& f = *lock;
  f.focused = false;
  // Input is cleared first, and stays cleared even when the batch cannot be queued. With a key and
  // a pointer position waiting, the tests see only an earlier control flag and the release batch
  // written.
  clear_input(f);
  if (f.queue.closed() || !f.queue.started()) return false;
  InputCredits& credits = f.queue.credits();
  if (credits.class2_in_flight) {
    credits.class2_waiter = true;
    return false;
  }
  credits.class2_in_flight = credits.class1_paused = credits.class1_overflow_noted = true;
  return f.queue.queue_input_batch(kReleaseCredit, std::move(batch), f.stream_id1, f.stream_id2, std::nullopt);
}

void set_input_focus(const TransportHandle& handle, uint8_t focused) {
  TransportLock lock(*handle);
  lock->focused = focused != 0;
  if (focused == 0) clear_input(*lock);
}

bool queue_priority_marker(const TransportHandle& handle) {
  TransportLock lock(*handle);
  if (lock->closed || !lock->started) return false;
  return lock->queue.push_priority_marker();
}

}  // namespace corvanta::viewer
