/*
 * Sends the polls of one mesh to its daemon and builds a status fetch from two of them. A fetch
 * asks for the status, then for the peer list, both through `shared_poll_request`, and appends the
 * peers that only the peer source names. The failure count in `StatusFetch` then decides whether
 * an error is reported or kept quiet.
 */
#include "core/app/poll_query.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

namespace corvanta::app {

using control::ControlError;
using control::ControlReply;

namespace {

Expected<FetchedStatus, std::string> fetch_once(const StatusFetch& fetch, PollQuery& query) {
  auto status_reply = shared_poll_request(query, control::request::Status{});
  if (!status_reply) return std::unexpected(status_reply.error().text());
  auto* status = std::get_if<control::reply::Status>(&*status_reply);
  if (!status || !status->status) return std::unexpected(std::string("unexpected status response"));

  auto peers_reply = shared_poll_request(query, control::request::ListPeers{});
  if (!peers_reply) return std::unexpected(peers_reply.error().text());
  FetchedStatus fetched{{}, std::move(*status->status), false};
  // A successful reply of another kind leaves the list empty and `peers_reported` false; the fetch
  // still succeeds.
  if (auto* list = std::get_if<control::reply::PeerList>(&*peers_reply)) {
    fetched.peers = std::move(list->peers);
    fetched.rendezvous_live = list->rendezvous_live;
    fetched.peers_reported = true;
  }

  if (fetch.peer_source) {
    std::vector<control::PeerEntryWire> unlisted = fetch.peer_source(fetched.peers.rows(), fetched.status.peer_id);
    // The daemon's rows stay shared unless the database adds to them.
    if (!unlisted.empty()) {
      std::vector<control::PeerEntryWire>& rows = fetched.peers.edit();
      rows.reserve(rows.size() + unlisted.size());
      std::move(unlisted.begin(), unlisted.end(), std::back_inserter(rows));
    }
  }
  return fetched;
}

}  // namespace

std::vector<size_t> unlisted_peers(const std::vector<control::PeerEntryWire>& named,
                                   const std::vector<control::PeerEntryWire>& listed, std::string_view self) {
  std::vector<size_t> unlisted;
  if (named.empty()) return unlisted;
  // The set holds views into `self` and `listed`, so neither may change before the loop below
  // ends. Ids repeated within `named` are not merged.
  std::unordered_set<std::string_view> known;
  known.reserve(listed.size() + 1);
  known.insert(self);
  for (const auto& peer : listed) known.insert(peer.peer_id);
  for (size_t i = 0; i < named.size(); ++i) {
    if (!known.contains(named[i].peer_id)) unlisted.push_back(i);
  }
  return unlisted;
}

Expected<ControlReply, ControlError> shared_poll_request(PollQuery& query,
                                                         const control::ControlRequest& request) {
  if (control::is_poll(request)) {
    // Held until the shared request returns, so threads polling through the same query take turns
    // on the connection.
    auto shared = query.shared_.lock("poll query");
    if (shared->state == PollQuery::Shared::State::Untried) {
      Clock::Instant deadline = query.transport_->clock().now() + query.budget_;
      auto offered = query.transport_->shared_connection(query.instance_, deadline);
      if (!offered) return std::unexpected(std::move(offered.error()));
      if (*offered) {
        shared->connection = std::move(*offered);
        shared->state = PollQuery::Shared::State::Open;
      } else {
        // Remembered for the life of this query: later polls go straight to single requests.
        shared->state = PollQuery::Shared::State::Unavailable;
      }
    }
    if (shared->state == PollQuery::Shared::State::Open) {
      auto result = shared->connection->request(request);
      // A `Daemon` error is an answer that arrived over a working connection, so the connection
      // stays. After another error it is dropped, and the next poll asks the transport for a new
      // one.
      if (!result && result.error().kind != ControlError::Kind::Daemon) {
        shared->connection.reset();
        shared->state = PollQuery::Shared::State::Untried;
      }
      return result;
    }
  }
  return query.transport_->control_request(query.instance_, request, query.budget_);
}

StatusFetchResult fetch_daemon_status(StatusFetch& fetch, PollQuery& query) {
  auto fetched = fetch_once(fetch, query);
  if (fetched) {
    fetch.failures = 0;
    return std::make_unique<FetchedStatus>(std::move(*fetched));
  }
  ++fetch.failures;
  // With a threshold of 5, failures 1 to 4 are quiet; the fifth and those following it are
  // reported until a success resets the count.
  if (fetch.failures < fetch.failure_threshold) return FetchQuiet{};
  return FetchFailed{std::move(fetched.error())};
}

}  // namespace corvanta::app
