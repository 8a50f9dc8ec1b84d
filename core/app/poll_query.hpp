#pragma once
// The polls of one mesh: a shared connection when the transport offers one,
// else one request each (which a control cycle on the calling thread may
// still gather onto one connection), and the status fetch that combines
// `status` with `list_peers`.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/base/expected.hpp"
#include "core/base/shared_value.hpp"
#include "core/base/sync.hpp"
#include "core/control/control_transport.hpp"
#include "core/control/wire_rows.hpp"

namespace corvanta::app {

class PollQuery {
 public:
  PollQuery(std::string instance, Clock::Duration budget, std::shared_ptr<control::ControlTransport> transport)
      : instance_(std::move(instance)), budget_(budget), transport_(std::move(transport)) {}
  // Same instance, budget and transport; the shared connection starts afresh.
  PollQuery(const PollQuery& other) : PollQuery(other.instance_, other.budget_, other.transport_) {}
  PollQuery& operator=(const PollQuery&) = delete;

  const std::string& instance() const { return instance_; }
  Clock::Duration budget() const { return budget_; }

  friend Expected<control::ControlReply, control::ControlError> shared_poll_request(
      PollQuery& query, const control::ControlRequest& request);

 private:
  struct Shared {
    enum class State { Untried, Unavailable, Open };
    State state = State::Untried;
    std::unique_ptr<control::CycleConnection> connection;
  };

  std::string instance_;
  Clock::Duration budget_;
  std::shared_ptr<control::ControlTransport> transport_;
  Mutex<Shared> shared_;
};

Expected<control::ControlReply, control::ControlError> shared_poll_request(PollQuery& query,
                                                                           const control::ControlRequest& request);

// The peers named in the daemon's state database that are neither among
// `listed` (the daemon's peer list) nor `self`.
using PeerSource = std::function<std::vector<control::PeerEntryWire>(const std::vector<control::PeerEntryWire>& listed,
                                                                     std::string_view self)>;

// The rows of `named` whose peer id is neither in `listed` nor `self`, in their order.
std::vector<size_t> unlisted_peers(const std::vector<control::PeerEntryWire>& named,
                                   const std::vector<control::PeerEntryWire>& listed, std::string_view self);

struct StatusFetch {
  PeerSource peer_source;  // may be empty
  uint32_t failure_threshold = 5;
  uint32_t failures = 0;  // consecutive failed fetches
};

struct FetchedStatus {
  SharedList<control::PeerEntryWire> peers;
  control::StatusReply status;
  bool rendezvous_live = false;
  bool peers_reported = false;  // the `list_peers` reply was a peer list
};

// A failure that is not reported yet: the caller keeps what it showed.
struct FetchQuiet {};
struct FetchFailed {
  std::string text;
};

using StatusFetchResult = std::variant<std::unique_ptr<FetchedStatus>, FetchQuiet, FetchFailed>;

StatusFetchResult fetch_daemon_status(StatusFetch& fetch, PollQuery& query);

}  // namespace corvanta::app
