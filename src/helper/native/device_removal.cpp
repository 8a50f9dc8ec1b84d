/*
 * Removes a lease's interface and the route installed on it, checking kernel state before and
 * after each step. remove_device first proves that the interface is still the lease's, then
 * deletes the installed route, makes sure only the recorded kernel routes remain, and deletes the
 * link. Route events collected around the deletion become warnings about routes from other
 * programs. Its outcome rests on fresh dumps taken at the end.
 */
#include "src/helper/native/device_removal.hpp"

#include <linux/rtnetlink.h>

#include <cstring>

#include "core/base/log.hpp"
#include "src/helper/native/descriptor_check.hpp"

namespace corvanta::helper::native {
namespace {

void warn(const std::string& text) {
  logging::write(logging::Component::TunHelper, logging::Severity::Warning, text);
}

NativeResult<bool> link_present(RtnetlinkSocket& socket, uint32_t index) {
  for (const Bytes& link : TRY(dump_links(socket))) {
    // The interface index occupies bytes 4 to 7 of the link header, so reading it takes at least
    // eight bytes.
    if (link.size() < 8) continue;
    if (static_cast<uint32_t>(read_i32(link, 4)) == index) return true;
  }
  return false;
}

// Only the index is filled in, so the link is chosen by number. NLM_F_ACK makes the kernel answer
// on success too.
NativeResult<void> delete_link(RtnetlinkSocket& socket, uint32_t index) {
  ifinfomsg header{};
  header.ifi_index = static_cast<int>(index);
  Bytes payload(sizeof header);
  std::memcpy(payload.data(), &header, sizeof header);
  TRY(rtnetlink_request(socket, RTM_DELLINK, NLM_F_ACK, payload));
  return {};
}

// The namespace is not compared here because describe_tun_descriptor has already refused a
// different one.
bool is_lease_device(const DescriptorFacts& facts, const DeviceReceipt& receipt, const ValidatedTunParams& params) {
  return facts.index == receipt.ifindex && facts.name == receipt.name && facts.tun_flags == kTunFlags &&
         !facts.vnet_header && !facts.persistent && facts.up && facts_match_params(facts, params);
}

// Every route left on the interface is one the kernel made for it at creation.
NativeResult<bool> only_kernel_routes_left(DeviceRecord& record) {
  std::vector<RouteInfo> on_interface;
  for (const Bytes& payload : TRY(dump_routes(record.socket))) {
    RouteInfo route = TRY(parse_route(payload));
    if (route.output_interface == record.receipt.ifindex) on_interface.push_back(std::move(route));
  }
  // With equal counts and distinct recorded routes, finding each recorded route leaves no room for
  // an extra one.
  if (on_interface.size() != record.kernel_routes.size()) return false;
  for (const RouteInfo& recorded : record.kernel_routes) {
    bool found = false;
    for (const RouteInfo& route : on_interface) found = found || same_route(route, recorded);
    if (!found) return false;
  }
  return true;
}

}  // namespace

// Protocol, table, priority and output interface select the candidates, and same_route then
// decides. One equal route alone is Intact, none is Absent; a differing candidate, or two equal
// ones, is Conflicting.
NativeResult<InstalledRouteState> installed_route_state(DeviceRecord& record) {
  const RouteInfo& installed = record.installed.route;
  size_t equal = 0;
  bool differing = false;
  for (const Bytes& payload : TRY(dump_routes(record.socket))) {
    RouteInfo route = TRY(parse_route(payload));
    if (route.output_interface != installed.output_interface || route.protocol != installed.protocol ||
        route.table != installed.table || route.priority != installed.priority)
      continue;
    if (same_route(route, installed)) {
      ++equal;
    } else {
      differing = true;
    }
  }
  if (equal == 1 && !differing) return InstalledRouteState::Intact;
  if (equal == 0 && !differing) return InstalledRouteState::Absent;
  return InstalledRouteState::Conflicting;
}

NativeResult<RemovalOutcome> remove_device(DeviceRecord& record) {
  const uint32_t index = record.receipt.ifindex;
  // With the link gone there is nothing left to describe or delete, so a repeated call ends here
  // and reports just whether the route is gone too.
  if (!TRY(link_present(record.socket, index))) {
    return RemovalOutcome{.interface_gone = true,
                          .route_absent = TRY(installed_route_state(record)) == InstalledRouteState::Absent};
  }

  DescriptorExpectations expectations = TRY(expectations_of(record));
  // The index alone is not proof of identity, so the facts are read through the lease's own
  // descriptor before anything is deleted.
  DescriptorFacts facts = TRY(describe_tun_descriptor(expectations, record.tun.get()));
  if (!is_lease_device(facts, record.receipt, expectations.params))
    return native_fail(HelperErrorKind::CleanupUnconfirmed);

  switch (TRY(installed_route_state(record))) {
    case InstalledRouteState::Conflicting:
      return native_fail(HelperErrorKind::CleanupUnconfirmed);
    case InstalledRouteState::Intact:
      TRY(rtnetlink_request(record.socket, RTM_DELROUTE, NLM_F_ACK, record.installed.payload));
      break;
    // An earlier attempt may have deleted the route and then failed, so its absence does not stop
    // the removal.
    case InstalledRouteState::Absent:
      break;
  }
  if (TRY(installed_route_state(record)) != InstalledRouteState::Absent)
    return native_fail(HelperErrorKind::CleanupUnconfirmed);

  const RemovalTestHooks& hooks = record.removal_hooks_for_testing;
  // Opened before the route check, so that a route added between that check and the link deletion
  // still shows up as an event. Failure to open it does not stop the removal; it only leads to a
  // warning.
  auto monitor = hooks.monitor_unavailable ? native_fail(HelperErrorKind::CleanupUnconfirmed) : monitor_socket();
  if (!TRY(only_kernel_routes_left(record))) return native_fail(HelperErrorKind::CleanupUnconfirmed);
  if (hooks.before_link_delete) hooks.before_link_delete();
  TRY(delete_link(record.socket, index));

  std::optional<RouteEvents> events;
  if (monitor) events = read_route_events(std::move(*monitor), index);
  warn_foreign_routes(record, events);

  // Success of the delete request is not taken as the result; both answers are read from the
  // kernel again.
  bool gone = !TRY(link_present(record.socket, index));
  bool absent = TRY(installed_route_state(record)) == InstalledRouteState::Absent;
  return RemovalOutcome{.interface_gone = gone, .route_absent = absent};
}

void warn_foreign_routes(const DeviceRecord& record, const std::optional<RouteEvents>& events) {
  const std::string& name = record.receipt.name;
  if (events) {
    for (const RouteInfo& route : events->routes) {
      bool kernel_made = false;
      // A route counts as the kernel's own only if it is plain and equals a recorded one; such
      // routes are passed over without a warning.
      for (const RouteInfo& recorded : record.kernel_routes)
        kernel_made = kernel_made || (route.plain && same_route(route, recorded));
      if (kernel_made) continue;
      warn("another program added route " + protocol::ipv4_text(route.destination) + "/" +
           std::to_string(route.destination_length) + " (table " + std::to_string(route.table) + ") on " + name +
           " during cleanup; removing " + name + " removed it");
    }
  }
  // This can follow warnings about particular routes, since an incomplete event list may still
  // name some.
  if (!events || events->incomplete)
    warn("cannot confirm that no other program added a route on " + name + " during cleanup");
}

}  // namespace corvanta::helper::native
