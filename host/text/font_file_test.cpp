/*
 * Assembles small fonts in memory, spoils one thing at a time, and checks which error or family
 * name comes back. put16 and put32 write big-endian fields, name_table builds the table under
 * test, and font_with wraps tables into a whole file. The hash and the cache file name are
 * compared with fixed values. Some tests also read an installed DejaVu Sans, so they depend on the
 * machine having it.
 */
#include "host/text/font_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vyx::host {
namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that cannot be opened gives an empty vector, which FamilyNameOfARealFont reports through
// its first assertion.
std::vector<uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, uint16_t(v >> 16));
  put16(out, uint16_t(v));
}

// The text is stored as given, so the caller encodes it to suit the platform: bytes_of for Mac
// records, utf16be for Unicode ones.
struct NameRecord {
  uint16_t platform;
  uint16_t encoding;
  uint16_t name_id;
  std::vector<uint8_t> text;
};

std::vector<uint8_t> name_table(const std::vector<NameRecord>& records) {
  std::vector<uint8_t> out;
  put16(out, 0);
  put16(out, uint16_t(records.size()));
  // Strings start after the 6-byte header and 12 bytes per record, so at byte 30 for two records.
  put16(out, uint16_t(6 + 12 * records.size()));
  std::vector<uint8_t> storage;
  for (const auto& r : records) {
    put16(out, r.platform);
    put16(out, r.encoding);
    put16(out, 0);
    put16(out, r.name_id);
    put16(out, uint16_t(r.text.size()));
    // The offset is relative to the string storage and has to be written before the text is
    // appended, while storage.size() is still where the text will begin.
    put16(out, uint16_t(storage.size()));
    storage.insert(storage.end(), r.text.begin(), r.text.end());
  }
  out.insert(out.end(), storage.begin(), storage.end());
  return out;
}

// Meant for ASCII: one char becomes one unit, so UTF-8 sequences would not be joined into code
// points.
std::vector<uint8_t> utf16be(std::string_view ascii) {
  std::vector<uint8_t> out;
  for (char c : ascii) put16(out, uint16_t(c));
  return out;
}

// A TrueType file of the given tables; head, hhea and maxp are well formed
// unless left out.
std::vector<uint8_t> font_with(std::vector<std::pair<std::string, std::vector<uint8_t>>> tables) {
  std::vector<uint8_t> out;
  put32(out, 0x00010000);
  put16(out, uint16_t(tables.size()));
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // Table data follows the directory; with four tables it starts at 12 + 64 = 76.
  std::size_t offset = 12 + 16 * tables.size();
  std::vector<uint8_t> body;
  for (const auto& [tag, data] : tables) {
    // A tag must have exactly four characters, or the 16-byte records that follow shift. The
    // checksum after it stays zero because the reader ignores it.
    for (char c : tag) out.push_back(uint8_t(c));
    put32(out, 0);
    put32(out, uint32_t(offset + body.size()));
    put32(out, uint32_t(data.size()));
    body.insert(body.end(), data.begin(), data.end());
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The shortest head that passes: 54 bytes, zero except for the magic number at byte 12.
std::vector<uint8_t> head_table() {
  std::vector<uint8_t> head(54, 0);
  head[12] = 0x5F, head[13] = 0x0F, head[14] = 0x3C, head[15] = 0xF5;
  return head;
}
// The shortest maxp that passes: version 0.5 in 6 bytes, with one glyph.
std::vector<uint8_t> maxp_table() {
  std::vector<uint8_t> maxp;
  put32(maxp, 0x00005000);
  put16(maxp, 1);
  return maxp;
}

TEST(FontFileTest, FamilyNameOfARealFont) {
  auto dejavu = read_file(kDejaVu);
  ASSERT_FALSE(dejavu.empty());
  EXPECT_EQ(font_family_name(dejavu), "DejaVu Sans");
}

TEST(FontFileTest, ReaderFailuresNameTheirCause) {
  auto dejavu = read_file(kDejaVu);
  std::vector<uint8_t> random;
  // A fixed pattern, so that runs repeat. It starts 0d 6e cf 30, which is no known magic.
  for (int i = 0; i < 4096; ++i) random.push_back(uint8_t(i * 97 + 13));
  // Twelve bytes: tag, version and a face count of zero. The count is judged before the face
  // offset at byte 12 is read, hence no "malformed font".
  std::vector<uint8_t> empty_collection = bytes_of("ttcf");
  put32(empty_collection, 0x00010000);
  put32(empty_collection, 0);
  const auto name = name_table({{3, 1, 1, utf16be("Fixture")}});
  const auto hhea = std::vector<uint8_t>(36, 0);
  // Since checks run in a fixed order, the tables before the one under test must be valid. The cut
  // directory keeps 40 bytes, enough for the header and one record (28) but not for a second (44).
  // In the Mac Roman case the Unicode record has name 2, which is no family name.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"random bytes", random, "unknown magic"},
      {"empty input", {}, "malformed font"},
      {"directory cut short", std::vector<uint8_t>(dejavu.begin(), dejavu.begin() + 40), "malformed font"},
      {"collection without faces", empty_collection, "face index is out of bounds"},
      {"no head", font_with({{"hhea", hhea}, {"maxp", maxp_table()}, {"name", name}}),
       "the head table is missing or malformed"},
      {"short head", font_with({{"head", std::vector<uint8_t>(20)}, {"hhea", hhea}, {"maxp", maxp_table()}}),
       "the head table is missing or malformed"},
      {"no hhea", font_with({{"head", head_table()}, {"maxp", maxp_table()}, {"name", name}}),
       "the hhea table is missing or malformed"},
      {"no maxp", font_with({{"head", head_table()}, {"hhea", hhea}, {"name", name}}),
       "the maxp table is missing or malformed"},
      {"only a Mac Roman family",
       font_with({{"head", head_table()}, {"hhea", hhea}, {"maxp", maxp_table()},
                  {"name", name_table({{1, 0, 1, bytes_of("Fixture")}, {3, 1, 2, utf16be("Regular")}})}}),
       "the font has no family name"},
      {"empty Unicode family",
       font_with({{"head", head_table()}, {"hhea", hhea}, {"maxp", maxp_table()},
                  {"name", name_table({{3, 1, 1, {}}})}}),
       "the font has no family name"},
  };
  for (const auto& c : cases) {
    auto result = font_family_name(c.bytes);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

TEST(FontFileTest, TypographicOrFamilyNameInStoredOrder) {
  const auto hhea = std::vector<uint8_t>(36, 0);
  // Name 4 is not a family name, and the Mac record is not Unicode. The third record is the first
  // to qualify, so "Family" is not reached.
  auto font = font_with({{"head", head_table()},
                         {"hhea", hhea},
                         {"maxp", maxp_table()},
                         {"name", name_table({{3, 1, 4, utf16be("Full")},
                                              {1, 0, 16, bytes_of("Mac")},
                                              {0, 3, 16, utf16be("Typographic")},
                                              {3, 1, 1, utf16be("Family")}})}});
  EXPECT_EQ(font_family_name(font), "Typographic");
}

// The lengths cover the ways input can end: nothing at all, 11 bytes that leave 3 in the last
// word, and 64 bytes that fill eight words exactly.
TEST(FontFileTest, SipHash13WithZeroKeys) {
  EXPECT_EQ(siphash13({}), 0xd1fba762150c532cULL);
  auto hello = bytes_of("hello world");
  EXPECT_EQ(siphash13(hello), 0xb1b1f2e707e4ac8aULL);
  std::vector<uint8_t> counting;
  for (int i = 0; i < 64; ++i) counting.push_back(uint8_t(i));
  EXPECT_EQ(siphash13(counting), 0x75e05fd5bbc870c6ULL);
}

TEST(FontFileTest, CacheNameHashesLengthThenBytes) {
  auto dejavu = read_file(kDejaVu);
  // Checked first so that another release of the font fails with this message and not with a
  // puzzling hash mismatch.
  ASSERT_EQ(dejavu.size(), 759720u) << "the expected name belongs to Debian's DejaVuSans.ttf 2.37";
  EXPECT_EQ(font_cache_file_name(dejavu), "b1e1ab752a2f224a.ttf");
  // Zero-padded to 16 digits.
  EXPECT_EQ(font_cache_file_name({}).size(), 20u);
}

}  // namespace
}  // namespace vyx::host
