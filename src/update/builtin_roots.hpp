#pragma once
// The root certificates the updater trusts, built into the program so that
// neither the system's store nor an environment variable can widen them.

#include <string_view>

namespace corvanta::update {

// PEM certificates, one after another.
std::string_view builtin_root_certificates();

}  // namespace corvanta::update
