/*
 * Runs the polls and the status fetch against a transport that answers from queues, so no daemon
 * is needed. One queue feeds single requests, another feeds the shared connection, and a third
 * decides what happens when such a connection is asked for. The counters show which way a request
 * went. Answers are consumed in order, so a test has to queue them in the order in which the code
 * under test will ask.
 */
#include "core/app/poll_query.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "core/control/control_connection.hpp"

namespace corvanta::app {
namespace {

using namespace std::chrono_literals;
using control::ControlError;
using control::ControlReply;
namespace request = control::request;
namespace reply = control::reply;

using Result = Expected<ControlReply, ControlError>;

// Goes through the decoder for control replies, so the tests script their successful answers as
// JSON lines.
Result decoded(std::string_view line) { return control::decode_control_reply(line); }

// Replaces what is queued, so an answer left over from an earlier step cannot be taken for a new
// one.
template <typename... Results>
void fill(std::deque<Result>& queue, Results&&... results) {
  queue.clear();
  (queue.push_back(std::forward<Results>(results)), ...);
}

// A status without a mesh id. Its peer id "self" is what the fetch passes to the peer source as
// the own id.
constexpr std::string_view kStatus =
    R"({"kind":"status","peer_id":"self","display_name":"Desk","rendezvous":"corvanta://r",)"
    R"("rendezvous_endpoints":[],"connected":true,"uptime_ms":5,"link_mode":"auto","privileged":false,)"
    R"("tun":false,"shell":true,"files":false,"nfs":false,"web_services":[]})";

// A transport whose answers are scripted in order; it records what it was asked.
struct ScriptedPollTransport : control::ControlTransport {
  ManualClock clock_;
  std::deque<Result> answers;
  std::deque<Result> shared_answers;
  // An error here makes the ask itself fail, while false answers it with "no shared connection".
  std::deque<Expected<bool, ControlError>> offers;  // true: offer a shared connection
  int shared_asks = 0;
  int one_shot = 0;

  struct Shared : control::CycleConnection {
    // The raw pointer stays valid because the query owns the transport through a shared pointer
    // and, by member order, destroys its connection first.
    ScriptedPollTransport* owner;
    explicit Shared(ScriptedPollTransport* owner) : owner(owner) {}
    Result request(const control::ControlRequest&) override { return owner->pop(owner->shared_answers); }
  };

  Result pop(std::deque<Result>& queue) {
    // Running out of answers is an I/O error rather than undefined behaviour, so a surplus request
    // shows up as a failed expectation.
    if (queue.empty()) return std::unexpected(ControlError::io("unscripted"));
    Result next = std::move(queue.front());
    queue.pop_front();
    return next;
  }
  Expected<std::unique_ptr<control::CycleConnection>, ControlError> shared_connection(std::string_view,
                                                                                      Clock::Instant) override {
    ++shared_asks;
    // With nothing queued the offer is false, so tests about single requests need not script
    // `offers`.
    auto offer = offers.empty() ? Expected<bool, ControlError>(false) : offers.front();
    if (!offers.empty()) offers.pop_front();
    if (!offer) return std::unexpected(offer.error());
    // A null connection is a successful answer, which the query remembers; the error above is not
    // remembered.
    if (!*offer) return nullptr;
    return std::make_unique<Shared>(this);
  }
  Expected<std::unique_ptr<control::CycleConnection>, ControlError> open_cycle_connection(
      std::string_view, Clock::Duration) override {
    // The polls do not open cycle connections, so a fixed error is enough to satisfy the
    // interface.
    return std::unexpected(ControlError::not_responding());
  }
  control::DaemonProbe query_daemon_identity(std::string_view, Clock::Duration) override {
    return {control::DaemonProbe::NotRunning{}};
  }
  Result control_request(std::string_view, const control::ControlRequest&, Clock::Duration) override {
    ++one_shot;
    return pop(answers);
  }
  const Clock& clock() const override { return clock_; }
};

TEST(PollQuery, WithoutASharedConnectionEveryPollIsARequest) {
  auto transport = std::make_shared<ScriptedPollTransport>();
  fill(transport->answers, decoded(kStatus), decoded(kStatus));
  PollQuery query("home", 2s, transport);
  EXPECT_TRUE(shared_poll_request(query, request::Status{}));
  EXPECT_TRUE(shared_poll_request(query, request::Status{}));
  EXPECT_EQ(transport->shared_asks, 1);  // "none" is remembered
  EXPECT_EQ(transport->one_shot, 2);

  // A copy starts afresh.
  PollQuery copy(query);
  fill(transport->answers, decoded(kStatus));
  EXPECT_TRUE(shared_poll_request(copy, request::Status{}));
  EXPECT_EQ(transport->shared_asks, 2);
}

TEST(PollQuery, ASharedConnectionIsDroppedOnTransportFailureOnly) {
  auto transport = std::make_shared<ScriptedPollTransport>();
  // Three asks: the first fails, the second opens a connection, and the third replaces that
  // connection after it is closed.
  transport->offers = {std::unexpected(ControlError::timed_out()), true, true};
  // The answers span both connections: a refusal, a status and the closing error on the first,
  // then a status on the second.
  fill(transport->shared_answers, std::unexpected(ControlError::daemon("no", std::nullopt)), decoded(kStatus),
                               std::unexpected(ControlError::connection_closed()), decoded(kStatus));
  PollQuery query("home", 2s, transport);
  // An error while asking for the connection is returned and asked again next time.
  EXPECT_EQ(shared_poll_request(query, request::Status{}), std::unexpected(ControlError::timed_out()));
  // This poll makes the second ask, gets a connection and receives the daemon's refusal over it.
  EXPECT_EQ(shared_poll_request(query, request::Members{}),
            std::unexpected(ControlError::daemon("no", std::nullopt)));
  EXPECT_TRUE(shared_poll_request(query, request::Status{}));
  // Still 2: the refusal left the connection open, and the status after it was read from the same
  // one.
  EXPECT_EQ(transport->shared_asks, 2);
  EXPECT_EQ(shared_poll_request(query, request::Status{}), std::unexpected(ControlError::connection_closed()));
  EXPECT_TRUE(shared_poll_request(query, request::Status{}));
  EXPECT_EQ(transport->shared_asks, 3);
  // Requests other than the polls never use it.
  fill(transport->answers, decoded(R"({"kind":"ok"})"));
  EXPECT_TRUE(shared_poll_request(query, request::Shutdown{}));
  // A shared connection is open at this point, yet the shutdown request was sent on its own.
  EXPECT_EQ(transport->one_shot, 1);
}

TEST(FetchDaemonStatus, StaysQuietUntilTheThreshold) {
  auto transport = std::make_shared<ScriptedPollTransport>();
  PollQuery query("home", 2s, transport);
  // No peer source, a threshold of 3 and a count starting at 0.
  StatusFetch fetch{nullptr, 3, 0};
  auto fail_next = [&] { transport->answers.push_back(std::unexpected(ControlError::not_responding())); };
  fail_next();
  EXPECT_TRUE(std::holds_alternative<FetchQuiet>(fetch_daemon_status(fetch, query)));
  fail_next();
  EXPECT_TRUE(std::holds_alternative<FetchQuiet>(fetch_daemon_status(fetch, query)));
  // A success resets the count.
  fill(transport->answers, decoded(kStatus), decoded(R"({"kind":"ok"})"));
  // A fetch takes two answers, here the status and then the "ok" for the peer list. The failing
  // fetches above took one each, since a failed status ends the fetch before the peer list is
  // asked for.
  auto fetched = fetch_daemon_status(fetch, query);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FetchedStatus>>(fetched));
  // "ok" to list_peers is an empty list, not a failure.
  EXPECT_TRUE(std::get<std::unique_ptr<FetchedStatus>>(fetched)->peers.empty());
  EXPECT_EQ(fetch.failures, 0u);
  // Had the count not been reset, the first of these would be the third failure and would be
  // reported.
  for (int i = 0; i < 2; ++i) {
    fail_next();
    EXPECT_TRUE(std::holds_alternative<FetchQuiet>(fetch_daemon_status(fetch, query)));
  }
  fill(transport->answers, decoded(R"({"kind":"ok"})"));
  // The third failure in a row reaches the threshold. An "ok" is no status, so it fails the fetch
  // here although it was accepted as the answer to `list_peers`.
  auto reported = fetch_daemon_status(fetch, query);
  ASSERT_TRUE(std::holds_alternative<FetchFailed>(reported));
  EXPECT_EQ(std::get<FetchFailed>(reported).text, "unexpected status response");
}

TEST(FetchDaemonStatus, AddsDatabasePeersTheDaemonDidNotList) {
  auto transport = std::make_shared<ScriptedPollTransport>();
  fill(transport->answers, decoded(kStatus),
       decoded(R"({"kind":"peer_list","rendezvous_live":true,"peers":[{"peer_id":"a","display_name":"A"}]})"));
  PollQuery query("home", 2s, transport);
  // Covers the own id, an id the daemon lists, and an unlisted id that occurs twice.
  const std::vector<control::PeerEntryWire> named{
      {.peer_id = "self"}, {.peer_id = "a"}, {.peer_id = "b"}, {.peer_id = "b"}};
  // The lambda refers to `named`, which therefore has to outlive the fetch.
  StatusFetch fetch{[&](const std::vector<control::PeerEntryWire>& listed, std::string_view self) {
                      std::vector<control::PeerEntryWire> rows;
                      for (size_t i : unlisted_peers(named, listed, self)) rows.push_back(named[i]);
                      return rows;
                    },
                    5, 0};
  auto fetched = fetch_daemon_status(fetch, query);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<FetchedStatus>>(fetched));
  const FetchedStatus& status = *std::get<std::unique_ptr<FetchedStatus>>(fetched);
  std::vector<std::string> ids;
  for (const auto& peer : status.peers) ids.push_back(peer.peer_id);
  // The daemon's row comes first, followed by both rows of "b": a repeated id in the database is
  // not merged.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_EQ(status.status.peer_id, "self");
  EXPECT_TRUE(status.rendezvous_live);
}

}  // namespace
}  // namespace corvanta::app
