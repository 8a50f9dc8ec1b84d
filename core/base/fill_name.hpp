#pragma once
// Texts shown about a remote device name it through a "{}" placeholder.

#include <string>
#include <string_view>

namespace corvanta {

// Every "{}" of `text` replaced by `name` as it stands, in one pass, so a name
// that itself holds "{}" is never expanded again.
std::string fill_name(std::string_view text, std::string_view name);

}  // namespace corvanta
