#include <utility>

#include "core/base/log.hpp"
#include "desktop/session/transport_threads.hpp"

namespace corvanta::viewer {

void run_desktop_writer(TransportHandle shared, std::shared_ptr<SocketHandle> video) {
  TransportShared& t = *shared;
  std::unique_lock lock(t.state_mutex);
  TransportFields& f = t.fields;
  while (!f.closing) {
    // What another thread began to send goes on first.
    std::optional<Bytes> record = std::exchange(f.unsent, std::nullopt);
    if (!record) record = f.queue.next_outgoing_record(t.clock());
    f.writer_busy = record.has_value();
    bool released = false;
    if (!f.queue.closed() && f.queue.release_waiters()) {
      lock.unlock();
      t.sink->input_ready(t.instance);
      lock.lock();
      released = true;
    }
    if (record) {
      // One encoded record at most waits outside the queue; the lock is never
      // held across the write.
      lock.unlock();
      auto written = desktop::write_all_cancellable(*video, *record);
      lock.lock();
      f.writer_busy = false;
      if (!written) {
        logging::write(logging::Component::Desktop, logging::Severity::Info, "writer stream failed");
        f.queue.close();
        break;
      }
      f.queue.complete_record();
      continue;
    }
    if (!released) t.changed.wait(lock);
  }
  lock.unlock();
  video.reset();
  {
    std::lock_guard done(t.state_mutex);
    f.writer_alive = false;
  }
  t.changed.notify_all();
  finish_transport_thread(t);
}

}  // namespace corvanta::viewer
