#include "core/app/poll_query.hpp"

#include <unordered_set>

namespace corvanta::app {

using control::ControlError;
using control::ControlReply;

namespace {

std::expected<FetchedStatus, std::string> fetch_once(const StatusFetch& fetch, PollQuery& query) {
  auto status_reply = shared_poll_request(query, control::request::Status{});
  if (!status_reply) return std::unexpected(status_reply.error().text());
  auto* status = std::get_if<control::reply::Status>(&*status_reply);
  if (!status || !status->status) return std::unexpected(std::string("unexpected status response"));

  auto peers_reply = shared_poll_request(query, control::request::ListPeers{});
  if (!peers_reply) return std::unexpected(peers_reply.error().text());
  FetchedStatus fetched{{}, std::move(*status->status), false};
  if (auto* list = std::get_if<control::reply::PeerList>(&*peers_reply)) {
    fetched.peers = std::move(list->peers);
    fetched.rendezvous_live = list->rendezvous_live;
    fetched.peers_reported = true;
  }

  if (fetch.peer_source) {
    std::unordered_set<std::string> known;
    known.insert(fetched.status.peer_id);
    for (const auto& peer : fetched.peers) known.insert(peer.peer_id);
    for (auto& row : fetch.peer_source()) {
      if (!known.contains(row.peer_id)) fetched.peers.push_back(std::move(row));
    }
  }
  return fetched;
}

}  // namespace

std::expected<ControlReply, ControlError> shared_poll_request(PollQuery& query,
                                                              const control::ControlRequest& request) {
  if (control::is_poll(request)) {
    auto shared = query.shared_.lock("poll query");
    if (shared->state == PollQuery::Shared::State::Untried) {
      Clock::Instant deadline = query.transport_->clock().now() + query.budget_;
      auto offered = query.transport_->shared_connection(query.instance_, deadline);
      if (!offered) return std::unexpected(std::move(offered.error()));
      if (*offered) {
        shared->connection = std::move(*offered);
        shared->state = PollQuery::Shared::State::Open;
      } else {
        shared->state = PollQuery::Shared::State::Unavailable;
      }
    }
    if (shared->state == PollQuery::Shared::State::Open) {
      auto result = shared->connection->request(request);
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
  if (fetch.failures < fetch.failure_threshold) return FetchQuiet{};
  return FetchFailed{std::move(fetched.error())};
}

}  // namespace corvanta::app
