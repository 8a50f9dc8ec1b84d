#pragma once
// One connected desktop-stream socket shared by the threads that read, write
// and close it. The cancel flag lets another thread make every later read or
// write fail with "connection cancelled"; shutting the socket down as well
// ends a read or write that is already blocked, with the same error.

#include <atomic>
#include <cstdint>
#include <span>

#include "core/base/io_error.hpp"
#include "core/base/owned_fd.hpp"

namespace corvanta::desktop {

inline constexpr const char* kConnectionCancelled = "connection cancelled";

class SocketHandle {
 public:
  explicit SocketHandle(OwnedFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // One read of at most `into.size()` bytes, repeated when a signal interrupts
  // it; 0 means the peer ended the stream. It waits for bytes as long as the
  // socket's receive time-out allows (forever without one), and only bytes,
  // the end or an error wake it.
  IoResult<size_t> read_some(std::span<uint8_t> into);

 private:
  OwnedFd fd_;
  std::atomic<bool> cancelled_{false};
};

// Sets the cancel flag, then shuts the socket down both ways (a failure of the
// shutdown changes nothing: the flag already refuses further use).
void shutdown_desktop_socket(SocketHandle& socket);

// Writes every byte without raising SIGPIPE on a closed peer.
IoResult<> write_all_cancellable(SocketHandle& socket, std::span<const uint8_t> bytes);

}  // namespace corvanta::desktop
