#pragma once
// The history of one navigation container: the screens the user can go back
// through, and those a back step took off that are still children.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vyx {

struct NavHistory {
  std::vector<uint32_t> back;     // bottom first; the last is the top screen
  std::vector<uint32_t> forward;  // taken off by back steps, still children

  // Moves the top to the forward stack and answers it; nothing with fewer
  // than two screens.
  std::optional<uint32_t> go_back();
  // Follows the container's children (in child order): the forward stack
  // keeps only current children, the back stack is the other children.
  // Answers the back stack from before.
  std::vector<uint32_t> sync(std::span<const uint32_t> children);
};

}  // namespace vyx
