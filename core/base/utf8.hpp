#pragma once
// UTF-8 checks, encoding and lossy decoding of byte strings.

#include <string>
#include <string_view>

namespace corvanta::utf8 {

bool is_valid(std::string_view bytes);

// The bytes with every invalid sequence (each maximal ill-formed subpart)
// replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append(std::string& out, char32_t code);

// Length of the valid sequence starting at bytes[0], or 0 when it is invalid;
// `bad` then receives how many bytes the ill-formed subpart spans (at least 1).
size_t sequence_length(std::string_view bytes, size_t& bad);
// The code point of the valid sequence of `length` bytes at bytes[0].
char32_t decode_sequence(std::string_view bytes, size_t length);

}  // namespace corvanta::utf8
