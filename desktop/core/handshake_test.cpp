/*
 * Drives the handshake over a StreamPair whose daemon side is scripted by the tests. Replies can
 * be queued before desktop_hello runs, since they wait in the stream until they are read. The
 * tests cover the bytes written, how each reply or failure ends the exchange and which outcome it
 * maps to, and then the limits and decoding of read_json_line by itself.
 */
#include "desktop/core/handshake.hpp"

#include <gtest/gtest.h>

#include "desktop/core/testing/stream_pair.hpp"

namespace corvanta::desktop {
namespace {

using testing::StreamPair;
using Kind = HandshakeError::Kind;
namespace line = control::desktop_line;

constexpr std::string_view kHello = "{\"kind\":\"hello\",\"protocol_version\":5}\n";
const std::string kRequest = desktop_open_request("p1", "x");

TEST(DesktopHandshake, RequestLinesAreCompactWithSortedKeys) {
  EXPECT_EQ(kRequest, "{\"method\":\"desktop\",\"pairing\":\"x\",\"peer_id\":\"p1\"}\n");
  EXPECT_EQ(desktop_audio_request("x"), "{\"method\":\"desktop_audio\",\"pairing\":\"x\"}\n");
  // A quote and a line feed in the id must come out escaped, leaving the final line feed as the
  // only raw one.
  EXPECT_EQ(desktop_open_request("a\"b\n", "x"),
            "{\"method\":\"desktop\",\"pairing\":\"x\",\"peer_id\":\"a\\\"b\\n\"}\n");
}

// The second `info` has no relay and must not clear "r1" from the first.
TEST(DesktopHandshake, GrantedStreamWritesHelloThenRequestAndKeepsTheLastRelay) {
  StreamPair pair;
  pair.daemon_sends(std::string(kHello) + "{\"kind\":\"info\",\"relay\":\"r1\"}\n{\"kind\":\"info\"}\n{\"kind\":\"ok\"}\n");
  auto reply = desktop_hello(*pair.connection, kRequest);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, DesktopReply{line::Ok{}});
  EXPECT_EQ(desktop_open_outcome(*reply), DesktopOpenOutcome::Open);
  EXPECT_TRUE(pair.connection->granted);
  EXPECT_EQ(pair.connection->relay, "r1");
  std::string written = pair.daemon_reads();
  // The hello line is 18 characters and a line feed, so the request starts at offset 19.
  EXPECT_EQ(written.substr(0, 19), "{\"method\":\"hello\"}\n");
  EXPECT_EQ(written.substr(19), kRequest);
}

// The alternative held by `result` decides the check: a HandshakeError expects the call to fail, a
// DesktopReply expects it to succeed with that reply.
struct Script {
  const char* name;
  std::string replies;  // after these the daemon ends its side of the stream
  std::variant<HandshakeError, DesktopReply> result;
  DesktopOpenOutcome outcome;
};

TEST(DesktopHandshake, RepliesEndInAnErrorOrAReplyWithItsOutcome) {
  std::string hello(kHello);
  auto closed = HandshakeError{Kind::Closed, 0, {}};
  // The version rows separate two failures. A missing, fractional, negative, text or exponent
  // version is incompatible(0); a plain integer too large for 32 bits is malformed. Both end as
  // DaemonIncompatible. Rows that begin with `hello` pass the version check and test the reply
  // after it.
  const Script scripts[] = {
      {"version 4", "{\"kind\":\"hello\",\"protocol_version\":4}\n", HandshakeError::incompatible(4),
       DesktopOpenOutcome::DaemonIncompatible},
      {"no version", "{\"kind\":\"hello\"}\n", HandshakeError::incompatible(0), DesktopOpenOutcome::DaemonIncompatible},
      {"fractional", "{\"kind\":\"hello\",\"protocol_version\":5.0}\n", HandshakeError::incompatible(0),
       DesktopOpenOutcome::DaemonIncompatible},
      {"negative", "{\"kind\":\"hello\",\"protocol_version\":-5}\n", HandshakeError::incompatible(0),
       DesktopOpenOutcome::DaemonIncompatible},
      {"text version", "{\"kind\":\"hello\",\"protocol_version\":\"5\"}\n", HandshakeError::incompatible(0),
       DesktopOpenOutcome::DaemonIncompatible},
      {"beyond 32 bits", "{\"kind\":\"hello\",\"protocol_version\":4294967296}\n", HandshakeError::malformed(),
       DesktopOpenOutcome::DaemonIncompatible},
      {"beyond 64 bits", "{\"kind\":\"hello\",\"protocol_version\":18446744073709551616}\n",
       HandshakeError::malformed(), DesktopOpenOutcome::DaemonIncompatible},
      {"exponent", "{\"kind\":\"hello\",\"protocol_version\":5e0}\n", HandshakeError::incompatible(0),
       DesktopOpenOutcome::DaemonIncompatible},
      {"hello kind error", "{\"kind\":\"error\",\"protocol_version\":5}\n", HandshakeError::malformed(),
       DesktopOpenOutcome::DaemonIncompatible},
      {"hello not an object", "[5]\n", HandshakeError::malformed(), DesktopOpenOutcome::DaemonIncompatible},
      {"hello not JSON", "hello\n", HandshakeError::malformed(), DesktopOpenOutcome::DaemonIncompatible},
      {"later line not JSON", hello + "{\n", HandshakeError::malformed(), DesktopOpenOutcome::DaemonIncompatible},
      {"later line without kind", hello + "{\"relay\":\"r\"}\n", HandshakeError::malformed(),
       DesktopOpenOutcome::DaemonIncompatible},
      {"closed after hello", hello, closed, DesktopOpenOutcome::TransportLost},
      {"closed mid line", hello + "{\"kind\":", closed, DesktopOpenOutcome::TransportLost},
      {"direct only remote", hello + "{\"kind\":\"desktop_refused\",\"code\":\"direct_only_remote\",\"message\":\"m\"}\n",
       DesktopReply{line::Refused{"direct_only_remote", "m"}}, DesktopOpenOutcome::DirectOnlyRemote},
      {"self", hello + "{\"kind\":\"desktop_refused\",\"code\":\"self\"}\n", DesktopReply{line::Refused{"self", ""}},
       DesktopOpenOutcome::SelfPeer},
      {"pairing", hello + "{\"kind\":\"desktop_refused\",\"code\":\"pairing\"}\n",
       DesktopReply{line::Refused{"pairing", ""}}, DesktopOpenOutcome::Pairing},
      {"code case differs", hello + "{\"kind\":\"desktop_refused\",\"code\":\"Refused\"}\n",
       DesktopReply{line::Refused{"Refused", ""}}, DesktopOpenOutcome::Unrecognized},
      {"code missing", hello + "{\"kind\":\"desktop_refused\"}\n", DesktopReply{line::Refused{std::nullopt, ""}},
       DesktopOpenOutcome::Unrecognized},
      {"error reply", hello + "{\"kind\":\"error\",\"message\":\"no\"}\n", DesktopReply{line::Error{"no"}},
       DesktopOpenOutcome::DaemonIncompatible},
      {"second hello", hello + hello, DesktopReply{line::Hello{5}}, DesktopOpenOutcome::DaemonIncompatible},
      {"unknown kind", hello + "{\"kind\":\"later\"}\n", DesktopReply{line::Unknown{"later"}},
       DesktopOpenOutcome::DaemonIncompatible},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    StreamPair pair;
    pair.daemon_sends(script.replies);
    // Ends the stream after the script, so the two "closed" rows meet its end instead of waiting
    // for the read timeout.
    pair.daemon_finishes();
    auto result = desktop_hello(*pair.connection, kRequest);
    if (const auto* error = std::get_if<HandshakeError>(&script.result)) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *error);
      EXPECT_EQ(desktop_open_outcome(result.error()), script.outcome);
    } else {
      // The error kind is printed because a failed result holds no reply to show.
      ASSERT_TRUE(result.has_value()) << static_cast<int>(result.error().kind);
      EXPECT_EQ(*result, std::get<DesktopReply>(script.result));
      EXPECT_EQ(desktop_open_outcome(*result), script.outcome);
    }
    // No script contains `ok` after a good hello, so the grant must stay unset whichever way the
    // exchange ended.
    EXPECT_FALSE(pair.connection->granted);
  }
}

TEST(DesktopHandshake, SocketFailuresAreTransportFailures) {
  {
    StreamPair pair;
    // Cancelled before the call, so already the hello write fails and the daemon side sees no
    // bytes. The error has no kind of its own and arrives as Io with its text.
    pair.socket().cancel();
    auto result = desktop_hello(*pair.connection, kRequest);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), HandshakeError::io("connection cancelled"));
    EXPECT_EQ(desktop_open_outcome(result.error()), DesktopOpenOutcome::TransportLost);
    EXPECT_EQ(pair.daemon_reads(), "");
  }
  {
    StreamPair pair;  // the daemon never answers: the read timeout of the pair runs out
    auto result = desktop_hello(*pair.connection, kRequest);
    ASSERT_FALSE(result.has_value());
    // The hello write succeeds here; it is the wait for the reply that fails.
    EXPECT_EQ(result.error().kind, Kind::TimedOut);
    EXPECT_EQ(desktop_open_outcome(result.error()), DesktopOpenOutcome::TransportLost);
  }
  {
    StreamPair pair;
    // Closes the daemon's end before anything is written, unlike the scripts above, where it first
    // sends its replies.
    pair.daemon_closes();
    auto result = desktop_hello(*pair.connection, kRequest);  // the hello write meets a closed peer
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::Closed);
  }
}

TEST(DesktopHandshake, ReplyLinesUpTo262143BytesAreRead) {
  // One byte below kMaxReplyLine, the longest line that is accepted.
  std::string longest(262143, 'a');
  {
    StreamPair pair;
    pair.daemon_sends(longest + "\nnext\n");
    auto line = read_json_line(*pair.connection);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->size(), longest.size());
    // Both lines were sent together, so this shows that the first read consumed its line feed and
    // kept the rest.
    EXPECT_EQ(read_json_line(*pair.connection), "next");
  }
  {
    StreamPair pair;
    // 262144 bytes before the line feed: one too many, even though the line is complete.
    pair.daemon_sends(longest + "a\n");
    EXPECT_EQ(read_json_line(*pair.connection), std::unexpected(HandshakeError::io("response exceeds 262144 bytes")));
  }
  {
    StreamPair pair;  // no line feed ever arrives: the limit still ends the read
    pair.daemon_sends(longest + "a");
    EXPECT_EQ(read_json_line(*pair.connection), std::unexpected(HandshakeError::io("response exceeds 262144 bytes")));
  }
}

TEST(DesktopHandshake, InvalidUtf8InALineBecomesReplacementCharacters) {
  StreamPair pair;
  // 0xFF can never occur in UTF-8 and becomes one U+FFFD. E2 82 is the start of a three-byte
  // character cut short by 'z', and the pair becomes a single U+FFFD. The literal is split after
  // \xFF because the hex escape would otherwise take in the 'b'.
  pair.daemon_sends("a\xFF" "b\xE2\x82z\n");
  EXPECT_EQ(read_json_line(*pair.connection), "a\xEF\xBF\xBD" "b\xEF\xBF\xBDz");
}

TEST(DesktopHandshake, RefusalCodesMapExactly) {
  // Written out again in index order, so moving an entry in the table under test fails here.
  const char* codes[] = {"self", "no_session", "direct_only_local", "direct_only_remote",
                         "refused", "unreachable", "protocol", "pairing"};
  for (uint8_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(refusal_code_index(codes[i]), i) << codes[i];
  // Matching is exact: neither another case nor an empty code finds an entry.
  EXPECT_EQ(refusal_code_index("Self"), std::nullopt);
  EXPECT_EQ(refusal_code_index(""), std::nullopt);
  // desktop_hello does not return an `info`, but the mapping still has to give an answer for one.
  EXPECT_EQ(desktop_open_outcome(DesktopReply{line::Info{"r"}}), DesktopOpenOutcome::DaemonIncompatible);
  EXPECT_EQ(open_outcome_name(DesktopOpenOutcome::DirectOnlyRemote), "DirectOnlyRemote");
}

}  // namespace
}  // namespace corvanta::desktop
