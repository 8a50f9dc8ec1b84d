#include "core/control/control_connection.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "core/base/error.hpp"
#include "core/base/io_error.hpp"
#include "core/base/process_setup.hpp"
#include "core/control/cycle_connection.hpp"

namespace corvanta::control {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStatus =
    R"({"kind":"status","peer_id":"self","display_name":"Desk","rendezvous":"corvanta://r",)"
    R"("rendezvous_endpoints":[],"connected":true,"uptime_ms":5,"link_mode":"auto","privileged":false,)"
    R"("tun":false,"shell":true,"files":false,"nfs":false,"web_services":[]})";

// A connection on one end of a socket pair; the test plays the daemon on the other.
struct Pair {
  OwnedFd daemon;
  ControlConnection connection;

  static Pair make(Clock::Duration budget = 5s, const Clock& clock = SystemClock::instance()) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    return Pair{OwnedFd(fds[1]), ControlConnection(OwnedFd(fds[0]), clock, clock.now() + budget)};
  }
  void send(std::string_view bytes) { ASSERT_TRUE(write_all(daemon.get(), bytes)); }
  std::string received() {
    char buffer[4096];
    ssize_t got = ::recv(daemon.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
};

TEST(ControlConnection, ReadsLinesAcrossAndWithinChunks) {
  Pair pair = Pair::make();
  pair.send("{\"a\":1}\n{\"b\"");
  EXPECT_EQ(read_control_reply(pair.connection), "{\"a\":1}");
  // The start of the second reply is kept; its end arrives later.
  pair.send(":2}\r\n\n");
  EXPECT_EQ(read_control_reply(pair.connection), "{\"b\":2}\r");
  EXPECT_EQ(read_control_reply(pair.connection), "");
}

TEST(ControlConnection, InvalidUtf8IsReplacedNotRefused) {
  Pair pair = Pair::make();
  pair.send("a\xff" "b\n");
  EXPECT_EQ(read_control_reply(pair.connection), "a\xEF\xBF\xBD" "b");
}

TEST(ControlConnection, CloseMidLineIsConnectionClosed) {
  Pair pair = Pair::make();
  pair.send("{\"kind\":\"st");
  pair.daemon.reset();
  EXPECT_EQ(read_control_reply(pair.connection), std::unexpected(ControlError::connection_closed()));
}

TEST(ControlConnection, ReplySizeLimitIsPerReply) {
  for (size_t size : {kMaxReplyBytes, kMaxReplyBytes + 1}) {
    Pair pair = Pair::make();
    std::string reply(size - 1, 'x');
    reply += '\n';
    // A reply over the limit is not read whole: its write may fail.
    std::thread writer([&] { (void)write_all(pair.daemon.get(), reply); });
    auto line = read_control_reply(pair.connection);
    pair.daemon.reset();
    writer.join();
    if (size == kMaxReplyBytes) {
      ASSERT_TRUE(line);
      EXPECT_EQ(line->size(), size - 1);
    } else {
      EXPECT_EQ(line, std::unexpected(ControlError::io("response exceeds 262144 bytes")));
      EXPECT_EQ(line.error().text(), "response exceeds 262144 bytes");
    }
  }
  // A reply of exactly the limit that arrives with the start of the next one
  // is still read whole: the limit applies to each line, not to each read.
  {
    Pair pair = Pair::make();
    std::string both = std::string(kMaxReplyBytes - 1, 'z') + "\n{}\n";
    std::thread writer([&] { EXPECT_TRUE(write_all(pair.daemon.get(), both)); });
    auto first = read_control_reply(pair.connection);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->size(), kMaxReplyBytes - 1);
    EXPECT_EQ(read_control_reply(pair.connection), "{}");
    writer.join();
  }
  // Many small replies on one connection never add up to the limit.
  Pair pair = Pair::make();
  std::string many;
  for (int i = 0; i < 1000; ++i) many += std::string(999, 'y') + "\n";
  std::thread writer([&] { EXPECT_TRUE(write_all(pair.daemon.get(), many)); });
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(read_control_reply(pair.connection)) << i;
  writer.join();
}

TEST(ControlConnection, DeadlineBoundsReadsAndWrites) {
  Pair blocked = Pair::make(150ms);
  EXPECT_EQ(read_control_reply(blocked.connection), std::unexpected(ControlError::timed_out()));

  ManualClock clock;
  Pair late = Pair::make(1s, clock);
  clock.advance(2s);
  EXPECT_EQ(write_control_request(late.connection, "{}"), std::unexpected(ControlError::timed_out()));
  EXPECT_EQ(late.received(), "");  // nothing was written
}

TEST(ControlConnection, HelloChecksTheProtocolVersion) {
  struct Case {
    std::string_view reply;
    Expected<void, ControlError> result;
  };
  const Case cases[] = {
      {R"({"kind":"hello","protocol_version":5})", {}},
      {R"({"kind":"hello","protocol_version":4})", std::unexpected(ControlError::protocol_mismatch(4))},
      {R"({"kind":"ok"})", std::unexpected(ControlError::malformed_response())},
      {R"({"kind":"error","message":"no"})", std::unexpected(ControlError::malformed_response())},
      {"not json", std::unexpected(ControlError::malformed_response())},
  };
  for (const Case& c : cases) {
    Pair pair = Pair::make();
    pair.send(std::string(c.reply) + "\n");
    EXPECT_EQ(control_hello(pair.connection), c.result) << c.reply;
    EXPECT_EQ(pair.received(), "{\"method\":\"hello\"}\n");
  }
  EXPECT_EQ(ControlError::protocol_mismatch(4).text(), "protocol mismatch (daemon v4)");
}

TEST(ControlConnection, ErrorReplyBecomesDaemonError) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  OwnedFd daemon(fds[1]);
  ASSERT_TRUE(write_all(daemon.get(), "{\"kind\":\"hello\",\"protocol_version\":5}\n"
                                      "{\"kind\":\"error\",\"message\":\"instance is busy\",\"code\":7}\n"));
  auto reply = exchange_once(OwnedFd(fds[0]), SystemClock::instance(), SystemClock::instance().now() + 5s,
                             request::Shutdown{});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), ControlError::daemon("instance is busy", 7));
  EXPECT_EQ(reply.error().text(), "instance is busy");
}

TEST(CycleConnection, DaemonRefusalKeepsItUsableOtherFailuresBreakIt) {
  Pair pair = Pair::make();
  ControlCycleConnection cycle(std::move(pair.connection));
  pair.send("{\"kind\":\"error\",\"message\":\"not now\"}\n" + std::string(kStatus) + "\n");
  EXPECT_EQ(cycle.request(request::Members{}), std::unexpected(ControlError::daemon("not now", std::nullopt)));
  auto status = cycle.request(request::Status{});
  ASSERT_TRUE(status);
  EXPECT_TRUE(std::holds_alternative<reply::Status>(*status));
  pair.send("{\"kind\":\"peer_list\",\"pe");
  ::shutdown(pair.daemon.get(), SHUT_WR);
  EXPECT_EQ(cycle.request(request::ListPeers{}), std::unexpected(ControlError::connection_closed()));
  EXPECT_TRUE(cycle.broken());
  EXPECT_EQ(cycle.request(request::Status{}), std::unexpected(ControlError::connection_closed()));
}

// The peer and member lists of a large mesh pass the limit of other replies;
// they have a limit of their own, and the error names the limit that applied.
TEST(CycleConnection, ListRepliesHaveTheListLimit) {
  // The writer may still be writing when a refused reply shuts its socket:
  // as in both programs, that is an EPIPE error, not a signal.
  ignore_sigpipe();
  const std::string head = R"({"kind":"peer_list","peers":[],"pad":")";
  struct Case {
    ControlRequest request;
    size_t size;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {request::ListPeers{}, kMaxReplyBytes + 1, std::nullopt},
      {request::Members{}, kMaxListReplyBytes, std::nullopt},
      {request::ListPeers{}, kMaxListReplyBytes + 1, "response exceeds 16777216 bytes"},
      {request::Status{}, kMaxReplyBytes + 1, "response exceeds 262144 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Pair pair = Pair::make();
    ControlCycleConnection cycle(std::move(pair.connection));
    const std::string line = head + std::string(c.size - head.size() - 3, 'p') + "\"}\n";
    // A reply over its limit is not read whole: its write may fail.
    std::thread writer([&] { (void)write_all(pair.daemon.get(), line); });
    auto reply = cycle.request(c.request);
    ::shutdown(pair.daemon.get(), SHUT_RDWR);
    writer.join();
    if (c.error) {
      EXPECT_EQ(reply, std::unexpected(ControlError::io(*c.error)));
    } else {
      // Read whole; the reply's kind is the caller's business.
      ASSERT_TRUE(reply) << reply.error().text();
      EXPECT_TRUE(std::holds_alternative<reply::PeerList>(*reply));
    }
  }
}

TEST(ControlIoError, ClassifiesTimeOutsAndNamesTheOperation) {
  EXPECT_EQ(control_io_error(IoError::os(EAGAIN), "read"), ControlError::timed_out());
  EXPECT_EQ(control_io_error(IoError{ETIMEDOUT, "control deadline"}, "write"), ControlError::timed_out());
  EXPECT_EQ(control_io_error(IoError::os(ECONNRESET), "read").text(),
            "read: Connection reset by peer (os error 104)");
}

TEST(ControlConnection, AListLineEqualToTheLastReadsAsTheSameSharedRows) {
  auto memo = std::make_shared<ReplyMemo>();
  // Each ask is a conversation of its own, as each refresh is; the memo outlives them.
  auto ask = [&](const ControlRequest& request, const std::string& line) {
    Pair pair = Pair::make();
    pair.connection.memo = memo;
    pair.send(line + "\n");
    return connection_request(pair.connection, request);
  };
  auto peers_of = [](const Expected<ControlReply, ControlError>& reply) {
    EXPECT_TRUE(reply && std::holds_alternative<reply::PeerList>(*reply));
    return reply && std::holds_alternative<reply::PeerList>(*reply) ? std::get<reply::PeerList>(*reply).peers
                                                                    : SharedList<PeerEntryWire>();
  };
  const std::string head = R"({"kind":"peer_list","rendezvous_live":true,"peers":[{"peer_id":"a","display_name":"A)"
                           "\xff";
  const std::string peers = head + R"(","online":true}]})";
  const std::string offline = head + R"(","online":false}]})";
  const std::string members =
      R"({"kind":"members","mesh_id":"m","members":[{"peer_id":"a","name":"A","role":"member","added_by":"",)"
      R"("added_ms":1,"online":true,"granted_by":[],"adders":[]}]})";

  SharedList<PeerEntryWire> first = peers_of(ask(request::ListPeers{}, peers));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].display_name, "A\xEF\xBF\xBD") << "invalid UTF-8 is still replaced";
  EXPECT_TRUE(peers_of(ask(request::ListPeers{}, peers)).shares(first));

  // A line that differs in one byte is read afresh, into the room of the last.
  SharedList<PeerEntryWire> changed = peers_of(ask(request::ListPeers{}, offline));
  EXPECT_FALSE(changed.shares(first));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_FALSE(changed[0].online);

  // The member list is held apart from the peer list.
  auto member_rows = [](const Expected<ControlReply, ControlError>& reply) {
    EXPECT_TRUE(reply && std::holds_alternative<reply::Members>(*reply));
    return reply && std::holds_alternative<reply::Members>(*reply) ? std::get<reply::Members>(*reply).members
                                                                   : SharedList<MemberRowWire>();
  };
  SharedList<MemberRowWire> held_members = member_rows(ask(request::Members{}, members));
  EXPECT_TRUE(member_rows(ask(request::Members{}, members)).shares(held_members));
  EXPECT_TRUE(peers_of(ask(request::ListPeers{}, offline)).shares(changed));

  // A refusal is never held, and the list held before it is read afresh after it.
  EXPECT_EQ(ask(request::ListPeers{}, R"({"kind":"error","message":"busy"})"),
            std::unexpected(ControlError::daemon("busy", std::nullopt)));
  EXPECT_FALSE(peers_of(ask(request::ListPeers{}, offline)).shares(changed));
  // A line that does not decode stays an error however often it comes.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(ask(request::ListPeers{}, R"({"kind":"peer_list"})"));
  // Other requests are never held.
  EXPECT_TRUE(ask(request::Status{}, std::string(kStatus)));
  EXPECT_TRUE(ask(request::Status{}, std::string(kStatus)));
}

TEST(StatusTap, KeepsTheLastStatusObjectOfBoundedLines) {
  StatusTap tap;
  tap.feed("{\"kind\":\"status\",\"n\":1}\n{\"kind\":\"peer_list\"}\n{\"kind\":\"sta");
  tap.feed("tus\",\"n\":2}\n");
  auto last = tap.take_last_status();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last->find("n"), json::Value(2));
  EXPECT_FALSE(tap.take_last_status());
  // An escaped kind still counts.
  tap.feed("{\"kind\":\"st\\u0061tus\"}\n");
  EXPECT_TRUE(tap.take_last_status());

  // A line over the limit is dropped; the next line is judged afresh.
  std::string huge = "{\"kind\":\"status\",\"pad\":\"" + std::string(kMaxReplyBytes, 'p') + "\"}\n";
  tap.feed(huge);
  EXPECT_FALSE(tap.take_last_status());
  tap.feed("{\"kind\":\"status\"}\n");
  EXPECT_TRUE(tap.take_last_status());

  // A line of exactly the limit, line feed included, still counts.
  std::string head = "{\"kind\":\"status\",\"pad\":\"";
  std::string exact = head + std::string(kMaxReplyBytes - head.size() - 3, 'p') + "\"}\n";
  ASSERT_EQ(exact.size(), kMaxReplyBytes);
  tap.feed(exact);
  EXPECT_TRUE(tap.take_last_status());
}

}  // namespace
}  // namespace corvanta::control
