/*
 * Gives a descriptor a single owner: moving hands it over and leaves -1 behind, so only the last
 * holder closes it.
 */
#pragma once
// A file descriptor that is closed when its owner goes away.

#include <unistd.h>

#include <utility>

namespace corvanta {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // The caller takes over the duty to close the descriptor.
  int release() { return std::exchange(fd_, -1); }
  // The old descriptor is closed first, so `fd` must not be the one already held.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace corvanta
