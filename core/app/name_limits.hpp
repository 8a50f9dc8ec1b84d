#pragma once
// Longest names in bytes, the same for a settings edit and an enrollment.

#include <cstddef>

namespace corvanta::app {

inline constexpr size_t kMaxMeshNameBytes = 48;
inline constexpr size_t kMaxDisplayNameBytes = 64;

}  // namespace corvanta::app
