/*
 * Encodes and decodes integers, floats and raw byte runs by shifting, so the result does not
 * depend on the machine's byte order. Writer and reader mirror each other: nothing in the bytes
 * marks a field's type or width, so fields must be read back in the order and sizes they were
 * written.
 */
#pragma once
// Big-endian field access for the desktop stream's binary records. The writer
// fills a buffer sized in advance; the reader never steps past its span.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace corvanta::desktop {

using Bytes = std::vector<uint8_t>;

class WireWriter {
 public:
  // The buffer stays the caller's and must have room for every field written, as no length is
  // tracked here.
  explicit WireWriter(uint8_t* out) : out_(out) {}

  void u8(uint8_t v) { *out_++ = v; }
  void u16(uint16_t v) {
    out_[0] = static_cast<uint8_t>(v >> 8);
    out_[1] = static_cast<uint8_t>(v);
    out_ += 2;
  }
  void u32(uint32_t v) {
    out_[0] = static_cast<uint8_t>(v >> 24);
    out_[1] = static_cast<uint8_t>(v >> 16);
    out_[2] = static_cast<uint8_t>(v >> 8);
    out_[3] = static_cast<uint8_t>(v);
    out_ += 4;
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
  }
  // The bit pattern is sent unchanged: 1.0f becomes 3F 80 00 00.
  void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
  void bytes(std::span<const uint8_t> data) {
    // An empty span may hold a null pointer, which memcpy does not accept even for zero bytes.
    if (!data.empty()) std::memcpy(out_, data.data(), data.size());
    out_ += data.size();
  }

 private:
  uint8_t* out_;
};

class WireReader {
 public:
  // Only a view is kept, so the data must outlive the reader and the spans bytes() hands out.
  explicit WireReader(std::span<const uint8_t> data) : data_(data) {}

  size_t remaining() const { return data_.size() - pos_; }

  std::optional<uint8_t> u8() {
    if (remaining() < 1) return std::nullopt;
    return data_[pos_++];
  }
  std::optional<uint16_t> u16() {
    if (remaining() < 2) return std::nullopt;
    uint16_t v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  std::optional<uint32_t> u32() {
    if (remaining() < 4) return std::nullopt;
    const uint8_t* p = data_.data() + pos_;
    pos_ += 4;
    // Widening first keeps a top byte of 0x80 or more from overflowing a signed int.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
  }
  std::optional<uint64_t> u64() {
    auto high = u32();
    if (!high) return std::nullopt;
    auto low = u32();
    if (!low) return std::nullopt;
    return uint64_t{*high} << 32 | *low;
  }
  std::optional<float> f32() {
    auto bits = u32();
    if (!bits) return std::nullopt;
    return std::bit_cast<float>(*bits);
  }
  std::optional<std::span<const uint8_t>> bytes(size_t n) {
    // Comparing with what is left avoids adding n to the position, which could wrap for a huge n.
    if (remaining() < n) return std::nullopt;
    auto part = data_.subspan(pos_, n);
    pos_ += n;
    return part;
  }
  bool skip(size_t n) { return bytes(n).has_value(); }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace corvanta::desktop
