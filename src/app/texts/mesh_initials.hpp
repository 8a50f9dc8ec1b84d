#pragma once
// The letters on a mesh's switcher tile.

#include <string>
#include <string_view>

namespace corvanta::app::texts {

// The first letters of the first two words, upper-cased; "?" without a word.
std::string mesh_initials(std::string_view name);

}  // namespace corvanta::app::texts
