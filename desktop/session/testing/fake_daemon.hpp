/*
 * Listens on a Unix socket and serves each accepted connection on its own thread: it reads a hello
 * line, answers with the scripted protocol version, reads one request line, then sends the reply
 * lines and raw bytes of the matching script. Scripts, recorded requests, kept descriptors and
 * counters are shared between the test and the serving threads under one mutex. A handler copies
 * its script while it serves, so a script must be set before the client connects. Video
 * connections left open stay usable for reading and writing until the destructor shuts them down.
 */
#pragma once
// Test support: a daemon's control socket that speaks the desktop stream's
// line phase and then sends scripted bytes. Each open request (desktop or
// desktop_audio) is answered from its own script; a connection that is not
// closed by its script stays in the test's hand.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/owned_fd.hpp"

namespace corvanta::viewer::testing {

// The header is the kind byte and the payload length as four bytes, highest first, not counting
// the header itself: a payload of 258 bytes gives 0, 0, 1, 2. read_viewer_record takes the same
// layout apart.
inline std::string framed(uint8_t kind, const std::vector<uint8_t>& payload) {
  std::string out{static_cast<char>(kind), static_cast<char>(payload.size() >> 24),
                  static_cast<char>(payload.size() >> 16), static_cast<char>(payload.size() >> 8),
                  static_cast<char>(payload.size())};
  out.append(payload.begin(), payload.end());
  return out;
}

class FakeDaemon {
 public:
  struct Script {
    std::vector<std::string> replies;  // lines after the open request, line feeds added
    std::string records;               // bytes sent after the replies
    bool close = true;                 // end the connection after the script
    // Taken from the video script for every connection, because the hello is answered before the
    // request shows whether it is for audio.
    uint32_t hello_version = 5;
  };

  explicit FakeDaemon(std::filesystem::path socket_path) : path_(std::move(socket_path)) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed, so leaving its last byte untouched keeps the path
    // null-terminated.
    path_.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 8) != 0) {
      std::abort();
    }
    ::chmod(path_.c_str(), 0600);  // the connector refuses a socket others may use
    // Started last, when the socket already listens and every member is constructed, because
    // accept_loop uses them at once.
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~FakeDaemon() {
    {
      std::lock_guard lock(mutex_);
      // From here on a handler that finishes closes its own descriptor instead of adding it to
      // kept_, so the shutdown loop misses none.
      stopping_ = true;
      for (int fd : kept_) ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listener_.get(), SHUT_RDWR);
    // The acceptor is the only thread that adds handlers, so once it is joined the list can be
    // walked without the mutex. The handlers still take that mutex to finish, so it must not be
    // held here.
    acceptor_.join();
    for (std::thread& handler : handlers_) handler.join();
    // Closed only after the joins, so no handler can touch a descriptor number that has been
    // reused.
    for (int fd : kept_) ::close(fd);
  }

  void on_video(Script script) {
    std::lock_guard lock(mutex_);
    video_script_ = std::move(script);
  }
  void on_audio(Script script) {
    std::lock_guard lock(mutex_);
    audio_script_ = std::move(script);
  }

  // The video connection kept open by its script, once it is there.
  int wait_video_connection() {
    std::unique_lock lock(mutex_);
    // After ten seconds without a kept video connection the result is -1, on which reads and sends
    // fail instead of blocking.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return video_fd_ >= 0; });
    return video_fd_;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  // Reads one framed record the viewer wrote on the kept video connection.
  std::optional<std::pair<uint8_t, std::string>> read_viewer_record() {
    int fd = wait_video_connection();
    char header[5];
    // The socket keeps the receive timeout set in serve, so a silent viewer ends in nullopt rather
    // than a hung test.
    if (!read_exact(fd, header, 5)) return std::nullopt;
    // Each byte goes through uint8_t first: where char is signed, a byte of 0x80 or more would
    // otherwise spread its sign over the higher bits.
    uint32_t length = (uint32_t(uint8_t(header[1])) << 24) | (uint32_t(uint8_t(header[2])) << 16) |
                      (uint32_t(uint8_t(header[3])) << 8) | uint8_t(header[4]);
    std::string payload(length, '\0');
    if (!read_exact(fd, payload.data(), length)) return std::nullopt;
    return std::pair{static_cast<uint8_t>(header[0]), payload};
  }
  void send_video(const std::string& bytes) { write_all(wait_video_connection(), bytes); }
  void close_video() {
    std::lock_guard lock(mutex_);
    // Only shut down: the descriptor stays in kept_ and the destructor closes it.
    if (video_fd_ >= 0) ::shutdown(video_fd_, SHUT_RDWR);
  }

 private:
  static bool read_exact(int fd, char* into, size_t size) {
    while (size > 0) {
      ssize_t n = ::read(fd, into, size);
      if (n <= 0) return false;
      into += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  static void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
      // would end the whole test process.
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  static std::optional<std::string> read_line(int fd) {
    std::string line;
    char c;
    // One byte at a time, so nothing after the line feed is consumed; those bytes belong to the
    // next line or to read_viewer_record.
    while (::read(fd, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return std::nullopt;
  }

  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // One lock covers the check and the new handler, so no handler is added once stopping_ is
      // set.
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++connections_;
      handlers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto hello = read_line(fd);
    Script script;
    {
      std::lock_guard lock(mutex_);
      script = video_script_;
    }
    if (hello) {
      write_all(fd, "{\"kind\":\"hello\",\"protocol_version\":" + std::to_string(script.hello_version) + "}\n");
    }
    auto request = hello ? read_line(fd) : std::nullopt;
    // Any request without the quoted audio word is served as video.
    bool audio = request && request->find("\"desktop_audio\"") != std::string::npos;
    {
      std::lock_guard lock(mutex_);
      if (request) requests_.push_back(*request);
      if (audio) script = audio_script_;
    }
    if (request) {
      for (const std::string& line : script.replies) write_all(fd, line + "\n");
      write_all(fd, script.records);
    }
    std::lock_guard lock(mutex_);
    if (request && !script.close && !stopping_) {
      kept_.push_back(fd);
      // A later video connection takes the place of an earlier one here, while both stay in kept_
      // for the destructor.
      if (!audio) video_fd_ = fd;
      changed_.notify_all();
      return;
    }
    ::close(fd);
  }

  std::filesystem::path path_;
  OwnedFd listener_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> handlers_;
  std::vector<int> kept_;
  std::vector<std::string> requests_;
  Script video_script_;
  Script audio_script_;
  int video_fd_ = -1;
  int connections_ = 0;
  bool stopping_ = false;
};

}  // namespace corvanta::viewer::testing
