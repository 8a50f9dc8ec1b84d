/*
 * Lists the links and then the routes of one network namespace and turns those that bear the
 * service's marks, a name prefix or a route protocol number, into warning texts. A dump that fails
 * discards what was gathered so far, while a single entry that cannot be parsed is passed over.
 * The warning writer opens its own socket, so what it reports depends on the namespace of the
 * thread that calls it.
 */
#include "src/helper/native/leftover_devices.hpp"

#include <linux/rtnetlink.h>

#include <cstring>

#include "core/base/log.hpp"

namespace corvanta::helper::native {

NativeResult<std::vector<std::string>> leftover_reports(RtnetlinkSocket& socket) {
  std::vector<std::string> reports;
  for (const Bytes& link : TRY(dump_links(socket))) {
    if (link.size() < sizeof(ifinfomsg)) continue;
    auto attributes = parse_attributes(std::span(link).subspan(sizeof(ifinfomsg)));
    const Attribute* name = attributes ? find_attribute(*attributes, IFLA_IFNAME) : nullptr;
    if (!name) continue;
    std::string text(name->value.begin(), name->value.end());
    // The kernel's name value includes its terminating NUL, which would otherwise end up in the
    // middle of the warning text.
    text.resize(::strnlen(text.c_str(), text.size()));
    if (text.starts_with("cvt"))
      reports.push_back("interface " + text + " from an earlier run is still present; it is left alone");
  }
  for (const Bytes& payload : TRY(dump_routes(socket))) {
    auto route = parse_route(payload);
    if (!route || route->protocol != kLeaseRouteProtocol) continue;
    reports.push_back("route " + protocol::ipv4_text(route->destination) + "/" +
                      std::to_string(route->destination_length) + " (table " + std::to_string(route->table) +
                      ") from an earlier run is still present; it is left alone");
  }
  return reports;
}

void warn_about_leftovers() {
  auto socket = rtnetlink_socket();
  if (!socket) return;
  auto reports = leftover_reports(*socket);
  if (!reports) return;
  for (const std::string& report : *reports)
    logging::write(logging::Component::TunHelper, logging::Severity::Warning, report);
}

}  // namespace corvanta::helper::native
