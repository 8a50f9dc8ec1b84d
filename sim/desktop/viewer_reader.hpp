#pragma once
// Reads the records a viewer sends on a granted connection, on a thread of its
// own so the host keeps streaming meanwhile. Every record is journaled in
// arrival order; the ones that steer the stream are queued for the host.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace corvanta::sim::desktop {

struct ViewerRecord {
  std::uint8_t kind = 0;
  std::string payload;
};

class ViewerReader {
 public:
  using Journal = std::function<void(std::string_view)>;
  // `buffered`: bytes that arrived with the open request line.
  ViewerReader(int fd, std::string buffered, Journal journal);
  ~ViewerReader();  // shuts the reading side down and joins the thread
  ViewerReader(const ViewerReader&) = delete;
  ViewerReader& operator=(const ViewerReader&) = delete;

  // The next queued start or viewport record, waiting at most `timeout_ms`.
  std::optional<ViewerRecord> next(int timeout_ms);
  // The viewer closed, broke the framing, or the connection failed.
  bool ended();

 private:
  void run();
  bool fill(std::size_t count);

  int fd_;
  std::string buffer_;
  Journal journal_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ViewerRecord> queue_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace corvanta::sim::desktop
