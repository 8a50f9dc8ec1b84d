/*
 * Opens a tunnel lease at the helper, hands it over to a started daemon and formats the line that
 * tells the daemon its lease. Opening consumes a client and stores it in the lease, so hand-off
 * uses the same connection that opened it. The lease token is copied into requests and text along
 * the way, and these functions wipe such copies once they have served.
 */
#include "src/helper/client/tun_lease.hpp"

#include <unistd.h>

#include "src/helper/identity/process_identity.hpp"
#include "src/helper/protocol/names.hpp"

namespace corvanta::helper::client {

using protocol::NetworkNamespace;
using protocol::Reply;
using protocol::Request;

namespace {

void wipe_token(protocol::LeaseToken& token) {
  protocol::wipe(std::span<char>(reinterpret_cast<char*>(token.bytes.data()), token.bytes.size()));
}

}  // namespace

TunLease::TunLease(protocol::DeviceReceipt device, TunClient client, uint64_t lease_id, protocol::LeaseToken token,
                   OwnedFd descriptor)
    : device(std::move(device)),
      client(std::move(client)),
      lease_id(lease_id),
      token(token),
      descriptor(std::move(descriptor)) {}

// Runs for a moved-from lease as well, so token bytes left behind by a move are wiped too.
TunLease::~TunLease() { wipe_token(token); }

Expected<std::string, HelperError> helper_instance_name(std::string_view name) {
  if (!protocol::is_helper_instance_name(name)) return protocol::refuse(HelperErrorKind::InvalidInstance);
  return std::string(name);
}

Expected<TunLease, TunClientError> open_tun_lease(TunClient client, std::string_view instance,
                                                  const protocol::TunParams& params) {
  // Every return below drops `client`, which shuts the connection down.
  if (auto valid = protocol::validate_tun_request(params); !valid)
    return contract_failure(HelperError::from(valid.error()));
  HelperReply answer = TRY(helper_call(client, Request{Request::Open{std::string(instance), params}}));
  auto* opened = std::get_if<Reply::Opened>(&answer.reply.body);
  // A valid reply of another kind, such as a status, does not fit this step and counts as a phase
  // error.
  if (!opened) return contract_failure(HelperErrorKind::Phase);
  // A device with other parameters than asked for is not the one requested.
  if (opened->device.params != params) return contract_failure(HelperErrorKind::Phase);
  TunLease lease(std::move(opened->device), std::move(client), opened->lease_id, opened->token,
                 std::move(answer.descriptor));
  // The lease holds its own copy by now, so the one in the reply is cleared.
  wipe_token(opened->token);
  return lease;
}

Expected<void, TunClientError> hand_off_tun_lease(TunLease& lease, pid_t child, const PinnedDaemon& pinned) {
  auto ended = process_ended(pinned.process.get());
  // A process whose state cannot be read is treated like one that has ended.
  if (!ended || *ended) return contract_failure(HelperErrorKind::StaleProcess);
  auto current = pinned_daemon_current(pinned);
  if (!current) return std::unexpected(TunClientError::io(current.error()));
  if (!*current) return contract_failure(HelperErrorKind::StaleProcess);
  const NetworkNamespace& lease_namespace = lease.device.network_namespace;
  // Device and inode are compared together, since an inode number identifies a namespace only
  // within its device.
  if (NetworkNamespace{pinned.netns_device, pinned.netns_inode} != lease_namespace)
    return contract_failure(HelperErrorKind::NetworkNamespace);

  // The handle's descriptors close when it is released, on every path.
  auto handle = identity::read_process_identity(static_cast<uint32_t>(child), ::geteuid());
  if (!handle) return contract_failure(handle.error());
  // The comparison above used the values recorded in the pin; this one uses what was just read for
  // the child.
  if ((*handle)->network_namespace != lease_namespace) return contract_failure(HelperErrorKind::NetworkNamespace);

  Request request{Request::Handoff{lease.lease_id, lease.token, (*handle)->identity}};
  auto answer = helper_call(lease.client, request);
  // The request has its own copy of the token, wiped before the answer is examined so that
  // failures are covered too.
  wipe_token(std::get<Request::Handoff>(request.body).token);
  if (!answer) return std::unexpected(answer.error());
  if (!std::holds_alternative<Reply::HandoffPending>(answer->reply.body))
    return contract_failure(HelperErrorKind::Phase);
  return {};
}

std::string format_lease_line(uint64_t lease_id, const protocol::LeaseToken& token) {
  std::string digits = protocol::token_text(token);
  std::string line = std::to_string(lease_id);
  // Reserving the full length first keeps the appends from reallocating, which would leave part of
  // the token in freed memory. For lease 42 that is 2 + 1 + 64 + 1 = 68 characters.
  line.reserve(line.size() + 1 + digits.size() + 1);
  line += ' ';
  line += digits;
  line += '\n';
  protocol::wipe(digits);
  return line;
}

}  // namespace corvanta::helper::client
