/*
 * Reads just enough of a font's bytes to accept or reject it and to name its cache file.
 * font_family_name parses the table directory and then checks head, hhea, maxp and name in that
 * order, so the first bad table decides the error. Tables are views into the caller's buffer, and
 * offsets read from the file are compared with the available size before bytes are used. Apart
 * from that parser, a SipHash-1-3 over a list of byte spans gives the file name its digits.
 */
#include "host/text/font_file.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

namespace vyx::host {

namespace {

// These texts reach callers as the error value, and font_file_test.cpp compares them literally, so
// a reworded one needs its test changed too.
constexpr const char* kMalformed = "malformed font";
constexpr const char* kUnknownMagic = "unknown magic";
constexpr const char* kFaceOutOfBounds = "face index is out of bounds";
constexpr const char* kBadHead = "the head table is missing or malformed";
constexpr const char* kBadHhea = "the hhea table is missing or malformed";
constexpr const char* kBadMaxp = "the maxp table is missing or malformed";
constexpr const char* kNoFamily = "the font has no family name";

// Packs four characters in the order a big-endian u32 reads them, so "head" becomes 0x68656164.
// The array length of 5 (four characters and the NUL) makes a tag of another length fail to
// compile.
constexpr uint32_t tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

// Big-endian reads that fail past the end.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  std::optional<uint16_t> u16(std::size_t at) const {
    // Subtracting after the first test avoids at + 2, which could wrap for a huge offset. With 5
    // bytes and at = 4, one byte is left and the read fails.
    if (at > data_.size() || data_.size() - at < 2) return std::nullopt;
    return uint16_t((data_[at] << 8) | data_[at + 1]);
  }
  std::optional<uint32_t> u32(std::size_t at) const {
    if (at > data_.size() || data_.size() - at < 4) return std::nullopt;
    return (uint32_t(data_[at]) << 24) | (uint32_t(data_[at + 1]) << 16) | (uint32_t(data_[at + 2]) << 8) |
           uint32_t(data_[at + 3]);
  }
  std::span<const uint8_t> data() const { return data_; }

 private:
  std::span<const uint8_t> data_;
};

// The bytes are a view, valid only as long as the font data they were cut from.
struct TableRecord {
  uint32_t tag = 0;
  std::span<const uint8_t> bytes;
};

bool known_magic(uint32_t magic) {
  return magic == 0x00010000 || magic == tag("OTTO") || magic == tag("true") || magic == tag("typ1");
}

// The table directory of face 0, each table's bytes checked against the file.
Expected<std::vector<TableRecord>, std::string> read_tables(std::span<const uint8_t> data) {
  Reader r(data);
  auto magic = r.u32(0);
  if (!magic) return std::unexpected(kMalformed);
  std::size_t directory = 0;
  // In a collection the face count is at byte 8 and face 0's offset at byte 12. Only the directory
  // moves there; table offsets still count from the start of the file. The inner magic must be a
  // plain font's, so a collection inside a collection is refused.
  if (*magic == tag("ttcf")) {
    auto count = r.u32(8);
    if (!count) return std::unexpected(kMalformed);
    if (*count == 0) return std::unexpected(kFaceOutOfBounds);
    auto offset = r.u32(12);
    if (!offset) return std::unexpected(kMalformed);
    directory = *offset;
    auto inner = r.u32(directory);
    if (!inner) return std::unexpected(kMalformed);
    if (!known_magic(*inner)) return std::unexpected(kUnknownMagic);
  } else if (!known_magic(*magic)) {
    return std::unexpected(kUnknownMagic);
  }
  auto count = r.u16(directory + 4);
  if (!count) return std::unexpected(kMalformed);
  std::vector<TableRecord> tables;
  for (std::size_t i = 0; i < *count; ++i) {
    // Records of 16 bytes follow a 12-byte header, so record 2 of a plain font starts at byte 44.
    // Bytes 4 to 7 of a record, the checksum, are not read.
    const std::size_t at = directory + 12 + i * 16;
    auto t = r.u32(at);
    auto offset = r.u32(at + 8);
    auto length = r.u32(at + 12);
    if (!t || !offset || !length) return std::unexpected(kMalformed);
    // A table that does not fit counts as missing.
    if (*offset > data.size() || data.size() - *offset < *length) continue;
    tables.push_back({*t, data.subspan(*offset, *length)});
  }
  return tables;
}

// The first record wins when a tag appears twice. Records that did not fit the file were dropped
// earlier, so a later duplicate can still be found.
std::optional<std::span<const uint8_t>> find_table(const std::vector<TableRecord>& tables, uint32_t t) {
  for (const auto& table : tables) {
    if (table.tag == t) return table.bytes;
  }
  return std::nullopt;
}

// Does no range check: decode_utf16be passes no surrogates and nothing above 0x10FFFF. U+00E9
// takes the second branch and gives c3 a9.
void append_code_point(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xc0 | (c >> 6));
    out += char(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += char(0xe0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  } else {
    out += char(0xf0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3f));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  }
}

// UTF-16BE; an unpaired surrogate or odd length does not decode.
std::optional<std::string> decode_utf16be(std::span<const uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t unit = (uint32_t(bytes[i]) << 8) | bytes[i + 1];
    if (unit >= 0xd800 && unit < 0xdc00) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      uint32_t low = (uint32_t(bytes[i + 2]) << 8) | bytes[i + 3];
      if (low < 0xdc00 || low >= 0xe000) return std::nullopt;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i below skips
      // the low half, which would otherwise be read as unpaired.
      unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
      i += 2;
    } else if (unit >= 0xdc00 && unit < 0xe000) {
      return std::nullopt;
    }
    append_code_point(out, unit);
  }
  return out;
}

// Unicode platform records, and Windows records in the symbol, BMP and full
// repertoire encodings, are UTF-16; others do not decode as Unicode.
bool is_unicode_record(uint16_t platform, uint16_t encoding) {
  return platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10));
}

std::optional<std::string> family_from_name_table(std::span<const uint8_t> table) {
  Reader r(table);
  auto count = r.u16(2);
  auto storage = r.u16(4);
  if (!count || !storage) return std::nullopt;
  // The first usable record in stored order wins, with no preference for name 16 over name 1. A
  // record cut off by the table's end stops the search, while one whose text lies outside the
  // table, is empty or does not decode is passed over.
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t at = 6 + i * 12;
    auto platform = r.u16(at);
    auto encoding = r.u16(at + 2);
    auto name_id = r.u16(at + 6);
    auto length = r.u16(at + 8);
    auto offset = r.u16(at + 10);
    if (!platform || !encoding || !name_id || !length || !offset) return std::nullopt;
    if (*name_id != 16 && *name_id != 1) continue;
    if (!is_unicode_record(*platform, *encoding)) continue;
    const std::size_t start = std::size_t(*storage) + *offset;
    if (start > table.size() || table.size() - start < *length) continue;
    auto text = decode_utf16be(table.subspan(start, *length));
    if (text && !text->empty()) return text;
  }
  return std::nullopt;
}

// b has to be 1 to 63, since a shift by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // One round for each 8-byte word is the 1 in SipHash-1-3; the 3 is the closing rounds in
  // siphash13_parts.
  void absorb(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// SipHash-1-3 over the concatenation of byte spans.
uint64_t siphash13_parts(std::span<const std::span<const uint8_t>> parts, uint64_t k0, uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  uint64_t word = 0;
  int filled = 0;
  uint64_t total = 0;
  // word and filled carry over from one part to the next, so spans of 3 and 5 bytes hash like one
  // span of 8. Bytes fill the word from its low end.
  for (auto part : parts) {
    for (uint8_t byte : part) {
      word |= uint64_t(byte) << (8 * filled);
      if (++filled == 8) {
        s.absorb(word);
        word = 0;
        filled = 0;
      }
    }
    total += part.size();
  }
  // At most 7 bytes are left over, so the top byte is free for the total length modulo 256. This
  // word is absorbed even when nothing is left over, as for empty input.
  s.absorb(word | (total << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

Expected<std::string, std::string> font_family_name(std::span<const uint8_t> data) {
  auto tables = read_tables(data);
  if (!tables) return std::unexpected(tables.error());
  auto head = find_table(*tables, tag("head"));
  // An empty optional compares unequal to the magic number, so a failed read is rejected like a
  // wrong value.
  if (!head || head->size() < 54 || Reader(*head).u32(12) != 0x5F0F3CF5u) return std::unexpected(kBadHead);
  auto hhea = find_table(*tables, tag("hhea"));
  if (!hhea || hhea->size() < 36) return std::unexpected(kBadHhea);
  auto maxp = find_table(*tables, tag("maxp"));
  auto maxp_version = maxp ? Reader(*maxp).u32(0) : std::nullopt;
  // Version 1.0 needs 32 bytes and version 0.5 needs 6; other versions are refused. The test of
  // maxp_version comes first because it is empty when the table is missing, and maxp must not be
  // dereferenced then.
  if (!maxp_version || (*maxp_version == 0x00010000 ? maxp->size() < 32 : *maxp_version == 0x00005000 ? maxp->size() < 6 : true)) {
    return std::unexpected(kBadMaxp);
  }
  auto name = find_table(*tables, tag("name"));
  std::optional<std::string> family = name ? family_from_name_table(*name) : std::nullopt;
  if (!family) return std::unexpected(kNoFamily);
  return *family;
}

uint64_t siphash13(std::span<const uint8_t> data, uint64_t k0, uint64_t k1) {
  const std::array<std::span<const uint8_t>, 1> parts{data};
  return siphash13_parts(parts, k0, k1);
}

std::string font_cache_file_name(std::span<const uint8_t> data) {
  std::array<uint8_t, 8> length{};
  const uint64_t n = data.size();
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(n >> (8 * i));
  // Two spans let the length go in front of the data without copying the font. A size of 300 is
  // hashed as 2c 01 and six zero bytes.
  const std::array<std::span<const uint8_t>, 2> parts{std::span<const uint8_t>(length), data};
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.ttf", static_cast<unsigned long long>(siphash13_parts(parts, 0, 0)));
  return name;
}

}  // namespace vyx::host
