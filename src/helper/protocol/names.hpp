#pragma once
// The text rules of the helper protocol. Identifier characters are the ASCII
// letters, digits, "-" and "_"; lengths are in bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "src/helper/protocol/helper_error.hpp"

namespace corvanta::helper::protocol {

bool is_identifier(std::string_view text, size_t max_length);

// 1 to 64 identifier characters: stricter than the general instance-name rule,
// which also allows ".".
inline bool is_helper_instance_name(std::string_view text) { return is_identifier(text, 64); }

// 1 to 15 identifier characters: the kernel's 16 bytes with the final zero.
inline bool is_interface_name(std::string_view text) { return is_identifier(text, 15); }

// A logind session id as the helper accepts it: 1 to 64 identifier characters.
inline bool is_session_id(std::string_view text) { return is_identifier(text, 64); }

Expected<std::string, HelperError> interface_name(std::string_view text);

}  // namespace corvanta::helper::protocol
