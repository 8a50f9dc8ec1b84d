#pragma once
// Test support: a small control server on a Unix socket in a directory of the
// test's own. It answers `hello` itself (counting connections and handshakes)
// and every other request line through a scripted handler.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::testing {

inline constexpr std::string_view kStatusLine =
    R"({"kind":"status","peer_id":"self","display_name":"Desk","rendezvous":"corvanta://r",)"
    R"("rendezvous_endpoints":[],"connected":true,"uptime_ms":5,"link_mode":"auto","privileged":false,)"
    R"("tun":false,"shell":true,"files":false,"nfs":false,"web_services":[]})";
inline constexpr std::string_view kHelloLine = R"({"kind":"hello","protocol_version":5})";

class FakeControlServer {
 public:
  struct Response {
    std::string bytes;  // written in one write; may hold several lines or none
    bool close = false;  // close the connection after writing
  };
  using Handler = std::function<Response(const std::string& request)>;

  // Serves `socket_path` (its directory must exist) with mode 0600.
  FakeControlServer(std::filesystem::path socket_path, Handler handler)
      : path_(std::move(socket_path)), handler_(std::move(handler)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path_.string();
    if (text.size() >= sizeof address.sun_path) std::abort();
    text.copy(address.sun_path, text.size());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    ::chmod(text.c_str(), 0600);
    if (::listen(listener_, 16) != 0 || ::pipe(stop_) != 0) std::abort();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeControlServer() {
    char byte = 0;
    (void)!::write(stop_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  FakeControlServer(const FakeControlServer&) = delete;
  FakeControlServer& operator=(const FakeControlServer&) = delete;

  void set_hello(std::string line) {
    std::lock_guard lock(mutex_);
    hello_ = std::move(line);
  }
  int connections() const { return connections_; }
  int hellos() const { return hellos_; }
  int requests() const { return requests_; }

 private:
  // Waits for `fd` to be readable; false once the server is stopping.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
  }

  void serve() {
    while (wait_readable(listener_)) {
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      ++connections_;
      // Each connection has its own thread, as a daemon serves several clients at once.
      workers_.emplace_back([this, connection] {
        serve_connection(connection);
        ::close(connection);
      });
    }
    for (auto& worker : workers_) worker.join();
  }

  void serve_connection(int connection) {
    std::string pending;
    char chunk[65536];
    while (wait_readable(connection)) {
      ssize_t got = ::read(connection, chunk, sizeof chunk);
      if (got <= 0) return;
      pending.append(chunk, static_cast<size_t>(got));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        Response response;
        if (line == R"({"method":"hello"})") {
          ++hellos_;
          std::lock_guard lock(mutex_);
          response.bytes = hello_ + "\n";
        } else {
          ++requests_;
          response = handler_(line);
        }
        if (!send_all(connection, response.bytes) || response.close) return;
      }
    }
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  std::filesystem::path path_;
  Handler handler_;
  std::mutex mutex_;
  std::string hello_{std::string(kHelloLine)};
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::atomic<int> connections_{0};
  std::atomic<int> hellos_{0};
  std::atomic<int> requests_{0};
};

}  // namespace corvanta::testing
