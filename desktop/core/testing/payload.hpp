/*
 * Each writer appends to one growing buffer and returns the same object, so a payload reads as a
 * chain of fields. Wider integers and floats reduce to u8, which fixes the byte order in one
 * place.
 */
#pragma once
// Test support: big-endian payloads written field by field.

#include <bit>
#include <cstdint>
#include <string_view>

#include "desktop/core/wire_bytes.hpp"

namespace corvanta::desktop::testing {

struct Payload {
  Bytes bytes;

  Payload& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  // The high byte goes first: 0x1234 becomes 0x12, 0x34.
  Payload& u16(uint16_t v) { return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v)); }
  Payload& u32(uint32_t v) { return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v)); }
  Payload& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
  Payload& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
  Payload& text(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Payload& zeros(size_t n) {
    bytes.resize(bytes.size() + n);
    return *this;
  }
  // Needs at least one byte in the buffer; popping an empty one is undefined.
  Payload& drop_last() {
    bytes.pop_back();
    return *this;
  }
};

// A stream description (version 2, flags 0x3D) of a stream without displays.
inline Bytes bare_description_payload(uint32_t stream_id, uint32_t generation) {
  // Twelve bytes: 2 + 1 + 4 + 4 + 1.
  return Payload{}.u16(2).u8(0x3D).u32(stream_id).u32(generation).u8(0).bytes;
}

inline Bytes generation_change_payload(uint32_t generation, uint8_t code) {
  return Payload{}.u32(generation).u8(code).bytes;
}

}  // namespace corvanta::desktop::testing
