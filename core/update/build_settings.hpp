#pragma once
// Settings fixed when the program is built (see the CMake cache).

#include <string_view>

namespace corvanta::update {

// The product's service domain, lower case; the feed and packages live under it.
std::string_view service_domain();

// The version of this application and of the TUN helper it ships, as
// major.minor.patch ("0.3.4").
std::string_view package_version_text();

// The trusted feed keys: base64 Ed25519 public keys separated by commas.
// Empty in a build without a key, which then offers no updates.
std::string_view trusted_key_text();

}  // namespace corvanta::update
