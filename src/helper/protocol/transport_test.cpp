/*
 * Exercises the frame layer over a real socket pair, the control-area walker on hand-built bytes,
 * and the order of checks on replies. The fixture's send_raw and framed build packets that
 * send_frame would refuse, which is how faulty lengths and descriptor counts reach the receiver.
 * Descriptor cleanup is tested by noting the received numbers and asking afterwards whether they
 * are still open. Error kinds are compared exactly, so moving a check in the transport code can
 * fail a test even if the input is still refused.
 */
#include "src/helper/protocol/transport.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>

namespace corvanta::helper::transport {
namespace {

using protocol::HelperErrorKind;

const std::string kTransportToken(64, 'a');
const std::string kStatus = R"({"version":2,"request":{"op":"status"}})";
// The raw literal ends just after the token's opening quote; the tail closes that quote and both
// objects.
const std::string kAcknowledge = R"({"version":2,"request":{"op":"acknowledge","lease_id":3,"token":")" + kTransportToken + "\"}}";

// Gives each test a fresh connected pair. By convention left_ sends and right_ receives, though
// the sockets work both ways.
class FrameTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    left_.reset(pair[0]);
    right_.reset(pair[1]);
  }

  // Sends raw bytes and control data, bypassing the frame layer's checks.
  void send_raw(std::string_view bytes, std::span<const int> fds = {}) {
    iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    std::vector<uint8_t> control(CMSG_SPACE(fds.size() * sizeof(int)) + 8);
    // Without descriptors msg_control stays null, so no control message is sent at all.
    if (!fds.empty()) {
      message.msg_control = control.data();
      // The padded size goes here and the unpadded one in cmsg_len: two descriptors give 24 for
      // both, one gives 24 and 20.
      message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
      std::memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
    }
    ASSERT_EQ(::sendmsg(left_.get(), &message, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // The length is given apart from the payload so that a test can make the two disagree.
  static std::string framed(std::string_view payload, uint32_t length) {
    std::string out(4, '\0');
    out[0] = static_cast<char>(length >> 24);
    out[1] = static_cast<char>(length >> 16);
    out[2] = static_cast<char>(length >> 8);
    out[3] = static_cast<char>(length);
    return out + std::string(payload);
  }

  static OwnedFd open_null() { return OwnedFd(::open("/dev/null", O_RDONLY)); }  // not close-on-exec

  OwnedFd left_, right_;
};

// F_GETFD fails on a closed number. Ask before anything else is opened, because the system hands
// out the lowest free number again.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST_F(FrameTransport, DescriptorArrivesCloseOnExec) {
  // This descriptor lacks close-on-exec, so finding the flag on the received one shows that the
  // receiving side set it.
  OwnedFd file = open_null();
  ASSERT_TRUE(send_frame(left_.get(), kAcknowledge, file.get()));
  EXPECT_TRUE(is_open(file.get()));  // still the caller's

  auto frame = receive_frame(right_.get());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, kAcknowledge);
  ASSERT_EQ(frame->descriptors.size(), 1u);
  int fd = frame->descriptors[0].get();
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  struct stat sent {}, got {};
  ASSERT_EQ(::fstat(file.get(), &sent), 0);
  ASSERT_EQ(::fstat(fd, &got), 0);
  // The received number differs from the sent one, so the inode is what shows that both refer to
  // the same file.
  EXPECT_EQ(sent.st_ino, got.st_ino);

  auto decoded = decode_request(frame->payload, std::move(frame->descriptors), frame->flags);
  ASSERT_TRUE(decoded);
  // Decoding passes on the same descriptor number rather than a duplicate.
  EXPECT_EQ(decoded->descriptor.get(), fd);
}

TEST_F(FrameTransport, PayloadLimits) {
  // Exactly 8192 bytes, the largest payload allowed, sent once in each direction.
  std::string largest(kMaxPayload, 'x');
  ASSERT_TRUE(send_frame(left_.get(), largest));
  ASSERT_TRUE(send_frame(right_.get(), largest));
  EXPECT_EQ(receive_frame(right_.get())->payload, largest);
  EXPECT_EQ(receive_frame(left_.get())->payload, largest);

  for (std::string_view bad : {std::string_view(), std::string_view(std::string(kMaxPayload + 1, 'x'))}) {
    auto sent = send_frame(left_.get(), bad);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(), "helper frame length");
    EXPECT_EQ(sent.error().code, EINVAL);
  }
}

TEST_F(FrameTransport, BadPacketsAreFrameLength) {
  // Two different checks are reached here. The first packet is cut to 8196 bytes and its prefix of
  // 8193 does not match the 8192 that remain, so receive_frame refuses it. The second has a
  // matching prefix and passes that test; only MSG_TRUNC gives it away, in decode_request. The
  // others have a prefix one too small, a zero length, and fewer than 4 bytes.
  const std::string packets[] = {
      framed(std::string(kMaxPayload + 1, 'x'), kMaxPayload + 1),  // 8197 bytes, truncated
      framed(std::string(kMaxPayload + 1, 'x'), kMaxPayload),      // truncated with a fitting prefix
      framed("0123456789a", 10),
      framed("", 0),
      std::string("\0\0\0", 3),
  };
  for (const std::string& packet : packets) {
    OwnedFd file = open_null();
    // A descriptor travels with each packet, so the failures also run the path that disposes of
    // descriptors.
    int fds[] = {file.get()};
    send_raw(packet, fds);
    auto request = receive_request(right_.get());
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().kind, HelperErrorKind::FrameLength) << packet.size();
  }
}

TEST_F(FrameTransport, PeerClosingIsFrameLength) {
  // On a closed peer recvmsg returns 0 rather than an error, which is below the 4 prefix bytes.
  left_.reset();
  auto frame = receive_frame(right_.get());
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind, HelperErrorKind::FrameLength);
}

TEST_F(FrameTransport, SendingToAClosedPeerIsEpipe) {
  right_.reset();
  auto sent = send_frame(left_.get(), kStatus);
  ASSERT_FALSE(sent);
  // MSG_NOSIGNAL makes this an error code; without it SIGPIPE would end the test process.
  EXPECT_EQ(sent.error().code, EPIPE);
}

TEST_F(FrameTransport, NineDescriptorsAreRefusedAndClosed) {
  std::vector<OwnedFd> files;
  std::vector<int> fds;
  // One more than the receiver has room for: its 48-byte area holds a 16-byte header and 8
  // descriptors of 4 bytes.
  for (int i = 0; i < 9; ++i) {
    files.push_back(open_null());
    fds.push_back(files.back().get());
  }
  send_raw(framed(kAcknowledge, static_cast<uint32_t>(kAcknowledge.size())), fds);
  auto frame = receive_frame(right_.get());
  // The frame itself is accepted, as the 8 descriptors that fitted form a well-made message.
  // MSG_CTRUNC is what makes decode_request refuse it.
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->flags & MSG_CTRUNC);
  ASSERT_EQ(frame->descriptors.size(), 8u);
  // Numbers are noted before the move, since the list is given up to decode_request.
  std::vector<int> arrived;
  for (const OwnedFd& fd : frame->descriptors) arrived.push_back(fd.get());
  auto decoded = decode_request(frame->payload, std::move(frame->descriptors), frame->flags);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind, HelperErrorKind::DeviceKind);
  for (int fd : arrived) EXPECT_FALSE(is_open(fd)) << fd;
}

TEST_F(FrameTransport, DescriptorCountMustFitTheRequest) {
  struct Case {
    const std::string* payload;
    int descriptors;
    std::optional<HelperErrorKind> error;
  };
  // Acknowledge needs exactly one descriptor and status none; the first three rows miss by too few
  // or too many.
  const Case cases[] = {
      {&kAcknowledge, 0, HelperErrorKind::DeviceKind},
      {&kAcknowledge, 2, HelperErrorKind::DeviceKind},
      {&kStatus, 1, HelperErrorKind::DeviceKind},
      {&kStatus, 0, std::nullopt},
      {&kAcknowledge, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<OwnedFd> files;
    std::vector<int> fds;
    for (int i = 0; i < c.descriptors; ++i) {
      files.push_back(open_null());
      fds.push_back(files.back().get());
    }
    send_raw(framed(*c.payload, static_cast<uint32_t>(c.payload->size())), fds);
    auto frame = receive_frame(right_.get());
    ASSERT_TRUE(frame);
    std::vector<int> arrived;
    for (const OwnedFd& fd : frame->descriptors) arrived.push_back(fd.get());
    auto decoded = decode_request(frame->payload, std::move(frame->descriptors), frame->flags);
    if (c.error) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().kind, *c.error);
      // Covers the descriptors of a refused request, which the three-argument decode_request
      // closes before it returns.
      for (int fd : arrived) EXPECT_FALSE(is_open(fd));
    } else {
      EXPECT_TRUE(decoded);
    }
  }
}

TEST_F(FrameTransport, PayloadErrors) {
  // The third row has both a wrong version and an unknown operation. It is Malformed because
  // decoding comes before the version check.
  const std::pair<std::string, HelperErrorKind> cases[] = {
      {R"({"version":3,"request":{"op":"status"}})", HelperErrorKind::Version},
      {R"({"version":1,"request":{"op":"status"}})", HelperErrorKind::Version},
      {R"({"version":3,"request":{"op":"bogus"}})", HelperErrorKind::Malformed},
      {"not json", HelperErrorKind::Malformed},
  };
  for (const auto& [payload, kind] : cases) {
    ASSERT_TRUE(send_frame(left_.get(), payload));
    auto request = receive_request(right_.get());
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().kind, kind) << payload;
  }
  // Calls the decoder directly to fix the order of the flag checks: with both flags set the cut
  // payload is reported, not the cut control data.
  EXPECT_EQ(failure_kind(decode_request(kStatus, {}, MSG_TRUNC | MSG_CTRUNC)), HelperErrorKind::FrameLength);
  EXPECT_EQ(failure_kind(decode_request(kStatus, {}, MSG_CTRUNC)), HelperErrorKind::DeviceKind);
  EXPECT_EQ(failure_kind(decode_request("", {}, 0)), HelperErrorKind::FrameLength);
}

TEST_F(FrameTransport, CredentialsMessageIsDeviceKind) {
  int on = 1;
  // With SO_PASSCRED on the receiver, the kernel attaches an SCM_CREDENTIALS message to each
  // packet. The status request is valid, so the foreign control message alone causes the refusal.
  ASSERT_EQ(::setsockopt(right_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
  ASSERT_TRUE(send_frame(left_.get(), kStatus));
  auto request = receive_request(right_.get());
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().kind, HelperErrorKind::DeviceKind);
}

// Control areas built by hand, as a hostile or broken kernel buffer would look.
class ControlArea {
 public:
  // Appends a header and its descriptors. The length is written as given and not derived from fds,
  // so a test can claim more or less than is there. No padding is added; pad does that.
  ControlArea& message(uint64_t length, int level, int type, std::vector<int> fds = {}) {
    size_t start = bytes_.size();
    bytes_.resize(start + 16 + fds.size() * sizeof(int));
    std::memcpy(bytes_.data() + start, &length, 8);
    std::memcpy(bytes_.data() + start + 8, &level, 4);
    std::memcpy(bytes_.data() + start + 12, &type, 4);
    if (!fds.empty()) std::memcpy(bytes_.data() + start + 16, fds.data(), fds.size() * sizeof(int));
    return *this;
  }
  ControlArea& pad(size_t n) {
    bytes_.resize(bytes_.size() + n);
    return *this;
  }
  // The span refers to this object's own bytes, so it must not outlive the area or a further
  // append.
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

TEST(ControlWalker, CraftedAreas) {
  auto dup_null = [] { return ::open("/dev/null", O_RDONLY); };
  struct Case {
    const char* what;
    bool good;
    size_t collected;
  };
  // Walks one area and compares the result and the number collected; owned lists the descriptors
  // that the test itself opened.
  auto run = [&](const Case& c, const ControlArea& area, std::vector<int> owned) {
    std::vector<OwnedFd> out;
    bool good = collect_descriptors(area.bytes(), out);
    EXPECT_EQ(good, c.good) << c.what;
    EXPECT_EQ(out.size(), c.collected) << c.what;
    for (const OwnedFd& fd : out) EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << c.what;
    // Released before the loop below, because out and owned hold the same numbers and each may be
    // closed only once.
    for (OwnedFd& fd : out) fd.release();
    for (int fd : owned) ::close(fd);
  };

  int a = dup_null(), b = dup_null();
  // Each message is 20 bytes plus 4 of padding, so the second header starts at offset 24.
  run({"two rights messages", true, 2},
      ControlArea().message(20, SOL_SOCKET, SCM_RIGHTS, {a}).pad(4).message(20, SOL_SOCKET, SCM_RIGHTS, {b}).pad(4),
      {a, b});
  a = dup_null();
  // The foreign header takes 16 bytes and needs no padding. The rights message after it ends the
  // area unpadded, which the walker accepts.
  run({"foreign message before rights: bad, rights still collected", false, 1},
      ControlArea().message(16, SOL_SOCKET, SCM_CREDENTIALS).message(20, SOL_SOCKET, SCM_RIGHTS, {a}), {a});
  a = dup_null();
  run({"rights type at another level is foreign", false, 0}, ControlArea().message(20, IPPROTO_IP, SCM_RIGHTS, {a}), {a});
  run({"header length below 16", false, 0}, ControlArea().message(8, SOL_SOCKET, SCM_RIGHTS).pad(8), {});
  a = dup_null();
  // Claims 28 bytes where only 20 exist, so the walk stops before reading a descriptor.
  run({"length beyond the area", false, 0}, ControlArea().message(28, SOL_SOCKET, SCM_RIGHTS, {a}), {a});
  a = dup_null();
  // 22 less the 16-byte header leaves 6 data bytes: one whole descriptor and 2 bytes over.
  run({"data not a multiple of four", false, 1}, ControlArea().message(22, SOL_SOCKET, SCM_RIGHTS, {a, 0}), {a});
  a = dup_null();
  // After the padded 24 bytes, 15 remain, one short of a header, so the loop ends without a fault.
  run({"short tail after a message is ignored", true, 1},
      ControlArea().message(20, SOL_SOCKET, SCM_RIGHTS, {a}).pad(4 + 15), {a});
  // A number that is not open makes fcntl fail, yet the entry is still collected. Nothing was
  // opened, so owned is empty.
  run({"bad descriptor number", false, 1}, ControlArea().message(20, SOL_SOCKET, SCM_RIGHTS, {1 << 29}).pad(4), {});
}

}  // namespace
}  // namespace corvanta::helper::transport

namespace corvanta::helper::transport {
namespace {

// Builds an opened reply in which chosen fields vary. The numbers are passed as text because they
// are spliced into the JSON without quotes.
std::string opened_reply(std::string_view lease_id, std::string_view inode, std::string_view ifindex,
                         std::string_view mtu = "1400", std::string_view version = "2") {
  return std::string(R"({"version":)") + std::string(version) + R"(,"reply":{"result":"opened","lease_id":)" +
         std::string(lease_id) + R"(,"token":")" + std::string(64, 'b') +
         R"(","device":{"network_namespace":{"device":4,"inode":)" + std::string(inode) +
         R"(},"name":"cvt00000000ab","ifindex":)" + std::string(ifindex) +
         R"(,"params":{"ip":"10.77.0.5","cidr":"10.77.0.0/16","mtu":)" + std::string(mtu) + "}}}}";
}

TEST(HelperReplyCheck, OrderOfChecks) {
  using K = HelperErrorKind;
  // Opens the asked number of real descriptors and hands them over, so check_helper_reply owns and
  // closes them.
  auto check = [](const std::string& payload, int descriptors, int flags = 0) {
    std::vector<OwnedFd> fds;
    for (int i = 0; i < descriptors; ++i) fds.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return check_helper_reply(payload, std::move(fds), flags);
  };
  const std::string good = opened_reply("9", "5", "12");
  auto accepted = check(good, 1);
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->descriptor.valid());
  EXPECT_TRUE(check(R"({"version":2,"reply":{"result":"attached"}})", 0));

  EXPECT_EQ(failure_kind(check(good, 1, MSG_TRUNC | MSG_CTRUNC)), K::FrameLength);
  EXPECT_EQ(failure_kind(check(good, 1, MSG_CTRUNC)), K::DeviceKind);
  // The size check has to come before parsing, or these 8193 spaces would be reported as
  // Malformed.
  EXPECT_EQ(failure_kind(check(std::string(kMaxPayload + 1, ' '), 0)), K::FrameLength);
  EXPECT_EQ(failure_kind(check(R"({"version":2,"reply":{"result":"bogus"}})", 0)), K::Malformed);
  // Carries the one descriptor that an opened reply needs, leaving the version as the only fault.
  EXPECT_EQ(failure_kind(check(opened_reply("9", "5", "12", "1400", "3"), 1)), K::Version);
  EXPECT_EQ(failure_kind(check(good, 0)), K::DeviceKind);
  // The reverse of the case above: a reply other than opened must bring no descriptor.
  EXPECT_EQ(failure_kind(check(R"({"version":2,"reply":{"result":"handoff_pending"}})", 1)), K::DeviceKind);
  EXPECT_EQ(failure_kind(check(opened_reply("9", "5", "0"), 1)), K::DeviceParameters);
  // Both the lease id and the inode are zero, and the answer is DeviceParameters. The next case,
  // with only the inode zero, gives NetworkNamespace, so the order of those two checks is fixed as
  // well.
  EXPECT_EQ(failure_kind(check(opened_reply("0", "0", "12"), 1)), K::DeviceParameters);
  EXPECT_EQ(failure_kind(check(opened_reply("9", "0", "12"), 1)), K::NetworkNamespace);
  auto bad_mtu = check(opened_reply("9", "5", "12", "100"), 1);
  ASSERT_FALSE(bad_mtu);
  // Compares the text as well, since it names the parameter that failed.
  EXPECT_EQ(bad_mtu.error().text(), "Parameters(MtuOutOfRange)");
}

}  // namespace
}  // namespace corvanta::helper::transport
