#pragma once
// A stand-in TUN helper for tests: it serves scripted reply packets on one end
// of a sequenced-packet socket pair, keeps the requests it received, and
// notices when the client ends the connection. The descriptors it sends are
// write ends of pipes whose read ends it keeps, so a test can see whether the
// client closed what it received.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/helper/client/tun_client.hpp"
#include "src/helper/protocol/messages.hpp"
#include "src/helper/protocol/transport.hpp"

namespace corvanta::helper::client::testing {

struct Packet {
  std::string bytes;  // the whole packet, length prefix included
  int descriptors = 0;
  bool hang_up = false;  // close the connection instead of answering
};

// A well-formed frame around `payload`.
inline Packet frame(const std::string& payload, int descriptors = 0) {
  std::string bytes(4, '\0');
  uint32_t length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(length >> (24 - 8 * i));
  return Packet{bytes + payload, descriptors};
}

inline Packet frame(const protocol::Reply& reply, int descriptors = 0) {
  return frame(protocol::encode_reply(protocol::ReplyEnvelope{protocol::kProtocolVersion, reply}), descriptors);
}

// The network namespace this process runs in.
inline protocol::NetworkNamespace own_network_namespace() {
  struct stat st{};
  ::stat("/proc/self/ns/net", &st);
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

inline protocol::TunParams test_params() { return {"10.77.0.5", "10.77.0.0/16", 1280}; }

inline protocol::LeaseToken test_token() {
  protocol::LeaseToken token;
  for (size_t i = 0; i < token.bytes.size(); ++i) token.bytes[i] = static_cast<uint8_t>(0xA0 + i);
  return token;
}

inline protocol::Reply opened_reply(uint64_t lease_id = 42, protocol::TunParams params = test_params()) {
  protocol::DeviceReceipt device{own_network_namespace(), "corvanta0", 7, std::move(params)};
  return protocol::Reply{protocol::Reply::Opened{lease_id, test_token(), std::move(device)}};
}

class FakeHelper {
 public:
  explicit FakeHelper(std::vector<Packet> replies) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    client_end_.reset(pair[0]);
    server_.reset(pair[1]);
    thread_ = std::thread([this, replies = std::move(replies)] { serve(replies); });
  }

  ~FakeHelper() {
    ::shutdown(server_.get(), SHUT_RDWR);
    thread_.join();
  }

  FakeHelper(const FakeHelper&) = delete;
  FakeHelper& operator=(const FakeHelper&) = delete;

  // The client's end of the connection; once.
  TunClient client() { return TunClient::from_checked_socket(std::move(client_end_)); }

  // Whether the client ended the connection within a few seconds.
  bool wait_closed() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return closed_; });
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Whether every descriptor sent so far has been closed by the client.
  bool descriptors_released() {
    std::vector<int> ends;
    {
      std::lock_guard lock(mutex_);
      for (const auto& end : kept_ends_) ends.push_back(end.get());
    }
    for (int end : ends) {
      pollfd entry{end, POLLIN, 0};
      if (::poll(&entry, 1, 1000) != 1 || !(entry.revents & POLLHUP)) return false;
    }
    return true;
  }

 private:
  void serve(const std::vector<Packet>& replies) {
    for (const Packet& reply : replies) {
      auto request = transport::receive_frame(server_.get());
      if (!request) break;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request->payload);
      }
      if (reply.hang_up) {
        ::shutdown(server_.get(), SHUT_RDWR);
        break;
      }
      send(reply);
    }
    // Keeps what else arrives until the client ends the connection.
    std::string buffer(transport::kPacketBuffer, '\0');
    ssize_t received;
    while ((received = ::recv(server_.get(), buffer.data(), buffer.size(), 0)) > 0) {
      std::lock_guard lock(mutex_);
      if (received > 4) requests_.push_back(buffer.substr(4, static_cast<size_t>(received) - 4));
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  void send(const Packet& packet) {
    std::vector<OwnedFd> sent;
    std::vector<int> numbers;
    for (int i = 0; i < packet.descriptors; ++i) {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
      sent.emplace_back(ends[1]);
      numbers.push_back(ends[1]);
      std::lock_guard lock(mutex_);
      kept_ends_.emplace_back(ends[0]);
    }
    std::string bytes = packet.bytes;
    iovec iov{bytes.data(), bytes.size()};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * numbers.size()));
    if (!numbers.empty()) {
      message.msg_control = control.data();
      message.msg_controllen = control.size();
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int) * numbers.size());
      std::memcpy(CMSG_DATA(header), numbers.data(), sizeof(int) * numbers.size());
    }
    ::sendmsg(server_.get(), &message, MSG_NOSIGNAL);
  }

  OwnedFd client_end_;
  OwnedFd server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::vector<OwnedFd> kept_ends_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace corvanta::helper::client::testing
