#pragma once
// Which URLs the updater may fetch: plain HTTPS URLs of a narrow shape, so a
// feed or a redirect cannot smuggle a port, credentials, a query or a path
// climbing out of its directory.

#include <string_view>

namespace corvanta::update {

bool check_update_url(std::string_view url);

// A redirect may lead to any host the URL rule accepts, for at most four hops.
bool allowed_hop(std::string_view url, unsigned hop);

}  // namespace corvanta::update
