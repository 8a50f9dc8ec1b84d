/*
 * Binds a loopback socket in the constructor and runs an accept loop on its own thread until the
 * destructor stops and joins it. Tests register answers with set() and build addresses with url();
 * the loop reads a request, looks up its path and sends a copy of the answer. The answer map is
 * shared under mutex_, the stop flag and request counter are atomics.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: fixed answers per path,
// one connection at a time, closed after each answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyx::testing {

class LocalHttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    bool announce_length = true;
  };

  LocalHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // The address left its port at 0, so the kernel chose a free one, which getsockname wrote back
    // in network byte order.
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() {
    // Must be set before the join: the loop rereads it after at most 100 ms in poll.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  void set(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_.load(); }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, std::size_t(n));
      }
      ++requests_;
      // For "GET /a HTTP/1.1" start is 4 and the next space is at 6, giving "/a". With no space,
      // npos + 1 wraps to 0 and the whole text is the path.
      const std::size_t start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      Answer answer{404, "missing", true};
      {
        std::lock_guard lock(mutex_);
        if (auto found = answers_.find(path); found != answers_.end()) answer = found->second;
      }
      std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nConnection: close\r\n";
      // Without a length, the closing connection marks the end of the body.
      if (answer.announce_length) head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
      head += "\r\n";
      write_all(client, head + answer.body);
      ::shutdown(client, SHUT_WR);
      ::close(client);
    }
  }
  static void write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      // send may take only part of the data, hence the loop; MSG_NOSIGNAL makes a vanished client
      // an error return instead of a SIGPIPE.
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += std::size_t(n);
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::thread thread_;
};

}  // namespace vyx::testing
