/*
 * Checks the encoder byte for byte, then the splitting of scrolls and texts, then the scan code
 * lookup. Expected wires are built by `framed` from a `Payload`, so field order and widths are
 * stated here apart from the encoder. Refusals are compared by name through `error_of`, which
 * gives "" for an accepted record. A surface repair may go out compressed, so `bitmap_of` unpacks
 * it and the tiles are compared instead of the deflated bytes. The splitters are called directly
 * first, then `encode_input_event` shows their pieces framed.
 */
#include "desktop/core/input_record.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>

#include "desktop/core/testing/payload.hpp"

namespace corvanta::desktop {
namespace {

using testing::Payload;
namespace rec = input_record;

// The header is five bytes: the kind, then a u32 length that counts the payload alone. An empty
// payload still gets one, so kind 17 is five bytes with length 0.
Bytes framed(uint8_t kind, const Payload& payload) {
  Payload out = Payload{}.u8(kind).u32(static_cast<uint32_t>(payload.bytes.size()));
  out.bytes.insert(out.bytes.end(), payload.bytes.begin(), payload.bytes.end());
  return out.bytes;
}

std::string error_of(const InputRecord& record) {
  auto encoded = encode_wire_record(record);
  return encoded ? "" : std::string(encoded.error());
}

// Several values sit on a limit that the refusal test below steps over: width 160 against 159,
// height 3840 against 3841, fps 60 against 61, modifiers 63 against 64. A change to a limit has to
// move both sides.
TEST(InputRecords, EveryVariantEncodesItsKindAndFieldsInWireOrder) {
  const std::pair<InputRecord, Bytes> cases[] = {
      {rec::Start{1, 2, 160, 3840, 60, 40000, 0x81, 2},
       framed(16, Payload{}.u32(1).u32(2).u32(160).u32(3840).u8(60).u32(40000).u8(0x81).u8(2))},
      {rec::SetStream{250, 9}, framed(24, Payload{}.u32(250).u8(9))},
      {rec::SetViewport{1920, 1080, 200}, framed(29, Payload{}.u16(1920).u16(1080).u16(200))},
      {rec::FieldsControl{1, 2, 3}, framed(25, Payload{}.u32(1).u16(2).u16(3))},
      {rec::EmptyControl{}, framed(17, Payload{})},
      {rec::Marker{}, framed(18, Payload{})},
      {rec::ByteControl{7}, framed(27, Payload{}.u8(7))},
      {rec::Pointer{1, 2, 1.0f, -0.0f, -1.0f, 0.5f},
       framed(19, Payload{}.u32(1).u32(2).f32(1.0f).f32(-0.0f).f32(-1.0f).f32(0.5f))},
      {rec::Button{9, 1, 2, 2, 1, 0.25f, 0.75f},
       framed(20, Payload{}.u32(9).u32(1).u32(2).u8(2).u8(1).f32(0.25f).f32(0.75f))},
      {rec::Scroll{9, 1, 2, 4, -64.0f, 64.0f, 0, 1},
       framed(21, Payload{}.u32(9).u32(1).u32(2).u8(4).f32(-64.0f).f32(64.0f).f32(0).f32(1))},
      {rec::Key{9, 0x7E, 1, 63, 1}, framed(22, Payload{}.u32(9).u16(0x7E).u8(1).u16(63).u8(1))},
      {rec::Gesture{9, 1, 2, 2, 8, -360.0f, 0, 0.5f, 0.5f},
       framed(28, Payload{}.u32(9).u32(1).u32(2).u8(2).u8(8).f32(-360.0f).f32(0).f32(0.5f).f32(0.5f))},
      {rec::Text{"hi"}, framed(23, Payload{}.u16(2).text("hi"))},
      {rec::SurfaceAck{1, 2, 3, 640, 480, 16, 16, 4, std::nullopt},
       framed(26, Payload{}.u32(1).u32(2).u32(3).u32(640).u32(480).u16(16).u16(16).u64(4).u8(0))},
      {rec::WideControl{1, 2, 3, 4}, framed(30, Payload{}.u64(1).u64(2).u32(3).u16(4))},
  };
  for (const auto& [record, wire] : cases) {
    // The trace shows the position in the variant, which is not the wire kind: `SetStream` has
    // index 1 but kind 24.
    SCOPED_TRACE(record.index());
    auto encoded = encode_wire_record(record);
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
    // Compared as bytes, -0.0f and 0.0f differ, although they are equal as floats.
    EXPECT_EQ(*encoded, wire);
    EXPECT_EQ(input_record_kind(record), wire[0]);
  }
}

TEST(InputRecords, ChecksRefuseWithTheRecordName) {
  rec::Start start{0, 0, 1920, 1080, 30, 5000, 0, 1};
  auto start_with = [&](auto change) {
    rec::Start r = start;
    change(r);
    return InputRecord{r};
  };
  // 1.0000001f rounds to the smallest float above 1, so the position limit is tested without
  // slack. NaN compares false with everything, so a check written as "below 0 or above 1" would
  // let it through. Modifiers of 63 fill the six low bits and 64 is the first bit outside them.
  // Gesture limits depend on the kind: kind 3 refuses the values 1 and 1.5, while kind 7 takes -16
  // and 10000 below.
  const std::pair<InputRecord, const char*> cases[] = {
      {start_with([](rec::Start& r) { r.width = 159; }), "start"},
      {start_with([](rec::Start& r) { r.height = 3841; }), "start"},
      {start_with([](rec::Start& r) { r.fps = 0; }), "start"},
      {start_with([](rec::Start& r) { r.fps = 61; }), "start"},
      {start_with([](rec::Start& r) { r.bitrate = 249; }), "start"},
      {start_with([](rec::Start& r) { r.bitrate = 40001; }), "start"},
      {rec::SetStream{40001, 0}, "set_stream"},
      {rec::SetViewport{1921, 1080, 200}, "set_viewport"},
      {rec::SetViewport{1920, 1080, 150}, "set_viewport"},
      {rec::SetViewport{0, 1080, 100}, "set_viewport"},
      {rec::Pointer{0, 0, 1.0000001f, 0, 0, 0}, "pointer"},
      {rec::Pointer{0, 0, NAN, 0, 0, 0}, "pointer"},
      {rec::Pointer{0, 0, 0, 0, 0, 1.5f}, "pointer"},
      {rec::Pointer{0, 0, 0, 0, INFINITY, 0}, "pointer"},
      {rec::Button{0, 0, 0, 3, 1, 0, 0}, "button"},
      {rec::Button{0, 0, 0, 0, 1, -0.5f, 0}, "button"},
      {rec::Scroll{0, 0, 0, 2, 64.5f, 0, 0, 0}, "scroll"},
      {rec::Key{0, 0, 1, 64, 0}, "key.modifiers"},
      {rec::Gesture{0, 0, 0, 4, 2, 0.5f, 0, 0, 0}, "gesture"},
      {rec::Gesture{0, 0, 0, 0, 2, 0.5f, 0.5f, 0, 0}, "gesture"},
      {rec::Gesture{0, 0, 0, 3, 2, 1, 1.5f, 0, 0}, "gesture"},
      {rec::Gesture{0, 0, 0, 5, 2, 16, 10001, 0, 0}, "gesture"},
      {rec::Gesture{0, 0, 0, 8, 2, 0, 0, 0, 0}, "gesture"},
      {rec::Gesture{0, 0, 0, 1, 2, 1, 0, 2, 0}, "gesture"},
      {rec::Text{""}, "text"},
      {rec::Text{std::string(1023, 'a')}, "text"},
  };
  for (const auto& [record, name] : cases) EXPECT_EQ(error_of(record), name) << record.index();
  // The accepted side of the limits, so that a check that refuses too much fails as well.
  EXPECT_EQ(error_of(rec::Gesture{0, 0, 0, 2, 2, -360, 0, 0, 0}), "");
  EXPECT_EQ(error_of(rec::Gesture{0, 0, 0, 7, 2, -16, 10000, 1, 1}), "");
  EXPECT_EQ(error_of(rec::Text{std::string(1022, 'a')}), "");
}

// Works only on a surface ack that carries a repair. After the 5-byte header come 49 bytes: five
// u32 (20), two u16 (4), a u64 (8), the repair flag (1) and two u64 (16). Then follow the
// compressed flag, the raw length and the stored length, both u16 with the high byte first, and
// the body.
Bytes bitmap_of(const Bytes& wire) {
  const uint8_t* p = wire.data() + 5 + 49;
  uint16_t stored = static_cast<uint16_t>(p[3] << 8 | p[4]);
  Bytes body(p + 5, p + 5 + stored);
  if (p[0] == 0) return body;
  Bytes raw(static_cast<uint16_t>(p[1] << 8 | p[2]));
  uLongf length = raw.size();
  // `length` goes in as the room in `raw` and comes back as the bytes written, so the check after
  // it catches a raw length that was declared too large.
  EXPECT_EQ(uncompress(raw.data(), &length, body.data(), body.size()), Z_OK);
  EXPECT_EQ(length, raw.size());
  return raw;
}

TEST(InputRecords, SurfaceAckRepairIsCompressedOnlyWhenShorter) {
  rec::SurfaceAck ack{1, 2, 3, 640, 480, 16, 16, 4, rec::SurfaceRepair{5, 6, Bytes(32, 0)}};
  auto zeros = encode_wire_record(ack);
  ASSERT_TRUE(zeros.has_value());
  // Offset 32 is the repair flag, right behind the fixed fields: 20 + 4 + 8 bytes.
  EXPECT_EQ((*zeros)[5 + 32], 1);
  EXPECT_EQ((*zeros)[5 + 49], 1) << "all-zero tiles compress";
  // 54 is the 49 bytes up to the compressed flag plus that flag and the two lengths; 32 is the
  // bitmap sent raw, for 16 x 16 tiles.
  EXPECT_LT(zeros->size(), 5u + 54 + 32);
  EXPECT_EQ(bitmap_of(*zeros), Bytes(32, 0));

  // A fixed seed gives the same noise on every run, so the raw case cannot turn into a compressed
  // one by chance.
  std::mt19937 random(7);
  for (uint8_t& byte : ack.repair->bitmap) byte = static_cast<uint8_t>(random());
  auto noise = encode_wire_record(ack);
  ASSERT_TRUE(noise.has_value());
  EXPECT_EQ((*noise)[5 + 49], 0) << "incompressible tiles go raw";
  EXPECT_EQ(noise->size(), 5u + 54 + 32);
  EXPECT_EQ(bitmap_of(*noise), ack.repair->bitmap);

  ack.columns = 3;  // 3 x 16 tiles: 6 bytes
  ack.repair->bitmap.assign(6, 0xFF);
  EXPECT_EQ(bitmap_of(*encode_wire_record(ack)), Bytes(6, 0xFF));

  // Puts back 16 columns and a matching 32-byte bitmap before each change, since `ack` was left at
  // 3 columns above. Without that, the bitmap size would decide the result instead of the change.
  auto with = [&](auto change) {
    rec::SurfaceAck r = ack;
    r.columns = 16;
    r.repair->bitmap.assign(32, 0);
    change(r);
    return error_of(r);
  };
  EXPECT_EQ(with([](rec::SurfaceAck& r) { r.repair->bitmap.push_back(0); }), "surface_ack.repair");
  EXPECT_EQ(with([](rec::SurfaceAck& r) { r.repair->first = 0; }), "surface_ack.repair");
  EXPECT_EQ(with([](rec::SurfaceAck& r) { r.repair->second = 0; }), "surface_ack.repair");
  EXPECT_EQ(with([](rec::SurfaceAck& r) { r.width = 0; }), "surface_ack.geometry");
  EXPECT_EQ(with([](rec::SurfaceAck& r) { r.height = 3841; }), "surface_ack.geometry");
  EXPECT_EQ(with([](rec::SurfaceAck& r) { r.rows = 0; }), "surface_ack.geometry");
  // The 32-byte bitmap no longer fits these tiles either, yet the geometry is the name reported:
  // it takes precedence over the repair.
  EXPECT_EQ(with([](rec::SurfaceAck& r) {
              r.columns = 481;
              r.rows = 480;
            }),
            "surface_ack.geometry");
  // The most tiles there can be: a 28800-byte bitmap that does not compress.
  auto largest = [&] {
    rec::SurfaceAck r = ack;
    r.columns = 480;
    r.rows = 480;
    r.repair->bitmap.resize(28800);
    for (uint8_t& byte : r.repair->bitmap) byte = static_cast<uint8_t>(random());
    return encode_wire_record(r);
  }();
  ASSERT_TRUE(largest.has_value());
  // 480 x 480 is 230400 tiles, or 28800 bytes at eight tiles a byte, plus the 54 bytes before the
  // body. The length still fits its u16.
  EXPECT_EQ(largest->size(), 5u + 28854);
}

TEST(InputRecords, ScrollSplitsIntoPiecesOfAtMost64) {
  auto deltas = [](float dx, float dy, uint8_t phase = 2) {
    auto pieces = split_scroll(rec::Scroll{5, 1, 2, phase, dx, dy, 0.5f, 0.5f});
    std::vector<std::tuple<float, float, uint8_t>> out;
    for (const auto& piece : pieces.value()) {
      EXPECT_EQ(piece.sequence, 5u);
      EXPECT_EQ(piece.x, 0.5f);
      out.emplace_back(piece.dx, piece.dy, piece.phase);
    }
    return out;
  };
  using Pieces = std::vector<std::tuple<float, float, uint8_t>>;
  // 100.5 gives 64 and leaves 36.5. Both are exact as floats, so plain equality works.
  EXPECT_EQ(deltas(100.5f, 0), (Pieces{{64, 0, 2}, {36.5f, 0, 2}}));
  // A scroll without movement still gives one piece, so its phase is not lost.
  EXPECT_EQ(deltas(0, 0), (Pieces{{0, 0, 2}}));
  // Each axis runs down by itself: -70 is -64, -6, 0 while 130 is 64, 64, 2. The axis that ends
  // first is padded with 0. In the next two cases phase 1 stays on the first piece only and phase
  // 4 on the last only, with 2 on the others.
  EXPECT_EQ(deltas(-70, 130), (Pieces{{-64, 64, 2}, {-6, 64, 2}, {0, 2, 2}}));
  EXPECT_EQ(deltas(-70, 130, 1), (Pieces{{-64, 64, 1}, {-6, 64, 2}, {0, 2, 2}}));
  EXPECT_EQ(deltas(-70, 130, 4), (Pieces{{-64, 64, 2}, {-6, 64, 2}, {0, 2, 4}}));
  // 4096 / 64 is 64 pieces, the most one input can give, as anything larger is refused before
  // splitting.
  EXPECT_EQ(deltas(4096, 0).size(), 64u);
  EXPECT_EQ(split_scroll(rec::Scroll{.dx = 4096.5f}), std::unexpected("scroll"));
  EXPECT_EQ(split_scroll(rec::Scroll{.dy = NAN}), std::unexpected("scroll"));

  auto encoded = encode_input_event(rec::Scroll{5, 1, 2, 2, 100.5f, 0, 0.5f, 0.5f});
  ASSERT_TRUE(encoded.has_value());
  ASSERT_EQ(encoded->size(), 2u);
  EXPECT_EQ((*encoded)[1], framed(21, Payload{}.u32(5).u32(1).u32(2).u8(2).f32(36.5f).f32(0).f32(0.5f).f32(0.5f)));
  // `split_scroll` looks only at the deltas, so the x of 1.5 gets past it and is refused when the
  // pieces are encoded.
  EXPECT_EQ(encode_input_event(rec::Scroll{5, 1, 2, 2, 100.5f, 0, 1.5f, 0.5f}), std::unexpected("scroll"))
      << "a piece that fails refuses them all";
}

std::vector<size_t> chunk_sizes(std::string_view text) {
  std::vector<size_t> sizes;
  auto chunks = text_chunk_records(text);
  for (const std::string& chunk : chunks.value()) sizes.push_back(chunk.size());
  return sizes;
}

TEST(InputRecords, TextSplitsBetweenGraphemeClusters) {
  EXPECT_EQ(chunk_sizes(std::string(3000, 'a')), (std::vector<size_t>{1022, 1022, 956}));
  EXPECT_EQ(text_chunk_records(""), std::unexpected("text"));

  // "e" + combining acute is one 3-byte cluster: it moves whole into the next chunk.
  std::string accented = std::string(1020, 'a') + "e\xCC\x81" + "b";
  auto chunks = text_chunk_records(accented).value();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], std::string(1020, 'a'));
  EXPECT_EQ(chunks[1], "e\xCC\x81" "b");

  // A flag is one cluster of two 4-byte characters.
  std::string flags = std::string(1018, 'a') + "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  // The first half of the flag would fill the chunk exactly (1018 + 4 = 1022), so a cut by
  // characters would part the two halves here.
  EXPECT_EQ(chunk_sizes(flags), (std::vector<size_t>{1018, 8}));

  // A cluster longer than a chunk is cut between characters, never inside one.
  std::string long_cluster = "a";
  for (int i = 0; i < 700; ++i) long_cluster += "\xCC\x81";
  auto cut = text_chunk_records("xy" + long_cluster).value();
  // "xy" and "a" take 3 bytes and 509 marks of 2 bytes bring the chunk to 1021. One more would
  // make 1023, so the last byte stays unused.
  EXPECT_EQ(cut[0].size(), 1021u);
  EXPECT_EQ(cut[1].size(), 2u + 1 + 1400 - 1021);
  // 0x81 is the second byte of the mark; a chunk that began with it would have cut the character
  // in half.
  for (const std::string& chunk : cut) EXPECT_NE(static_cast<uint8_t>(chunk[0]), 0x81);

  // Each row is a cluster and the one after it: the first never splits at a
  // chunk's end, and a chunk may end between the two.
  struct Clusters {
    std::string first, second;
  };
  for (const Clusters& row : std::initializer_list<Clusters>{
           {"e\xCC\x81\xCC\xA3", "x"},                                 // e, acute, dot below
           {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6",
            "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},                       // a ZWJ family, then a thumb with a skin tone
           {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"},  // two flags
           {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "\xEA\xB0\x80\xE1\x86\xA8"},      // Hangul L V T, then LV T
           {"\xEA\xB0\x80\xE1\x86\xA8", "\xE1\x84\x80"},               // a syllable, then a leading consonant
           {"\r\n", "\n"},
           {"1\xEF\xB8\x8F\xE2\x83\xA3", "a"},                         // a keycap
           {"\xE0\xA4\x95\xE0\xA4\xBF", "\xE0\xA4\x95"},               // Devanagari ka with a vowel sign
           {"\xFF\xCC\x81", "\xFF"},                                   // an ill-formed byte takes marks like U+FFFD
       }) {
    // One byte too long for a single chunk: for "\r\n" it is 1021 letters and 2 bytes. A cut by
    // bytes would leave "\r" behind, so the chunk has to close before the cluster.
    const std::string straddling = std::string(kMaxTextChunk - row.first.size() + 1, 'a') + row.first;
    EXPECT_EQ(text_chunk_records(straddling),
              (std::vector<std::string>{std::string(kMaxTextChunk - row.first.size() + 1, 'a'), row.first}))
        << row.first;
    // Here `first` ends exactly at byte 1022. If the rules joined it with `second`, the pair would
    // not fit and `first` would move to the next chunk too.
    const std::string filling = std::string(kMaxTextChunk - row.first.size(), 'a') + row.first + row.second;
    EXPECT_EQ(text_chunk_records(filling),
              (std::vector<std::string>{std::string(kMaxTextChunk - row.first.size(), 'a') + row.first, row.second}))
        << row.first << " | " << row.second;
  }

  auto records = encode_input_event(rec::Text{std::string(3000, 'a')});
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[2].size(), 5u + 2 + 956);
  // The u16 length follows the 5-byte header: 0x03BC is 956.
  EXPECT_EQ(Bytes((*records)[2].begin() + 5, (*records)[2].begin() + 7), (Bytes{0x03, 0xBC}));
  EXPECT_EQ(encode_text_record("hi"), (Bytes{0, 2, 'h', 'i'}));
  EXPECT_EQ(encode_text_record(std::string(1023, 'a')), std::unexpected("text"));
}

// The two key lists as text (scan code:protocol key code), apart from the lookup tables.
constexpr std::string_view kPlainList =
    "01:35 02:12 03:13 04:14 05:15 06:17 07:16 08:1A 09:1C 0A:19 0B:1D 0C:1B 0D:18 0E:33 0F:30 10:0C 11:0D "
    "12:0E 13:0F 14:11 15:10 16:20 17:22 18:1F 19:23 1A:21 1B:1E 1C:24 1E:00 1F:01 20:02 21:03 22:05 23:04 24:26 25:28 "
    "26:25 27:29 28:27 29:32 2B:2A 2C:06 2D:07 2E:08 2F:09 30:0B 31:2D 32:2E 33:2B 34:2F 35:2C 37:43 39:31 3B:7A 3C:78 "
    "3D:63 3E:76 3F:60 40:61 41:62 42:64 43:65 44:6D 45:71 46:6B 47:59 48:5B 49:5C 4A:4E 4B:56 4C:57 4D:58 4E:45 4F:53 "
    "50:54 51:55 52:52 53:41 56:0A 57:67 58:6F 64:69 65:6B 66:71 70:68 73:5E 7B:66 7D:5D";
// A scan code may stand in both lists with different results: 1C gives 24 plain and 4C extended.
constexpr std::string_view kExtendedList =
    "1C:4C 35:4B 37:69 45:47 47:73 48:7E 49:74 4B:7B 4D:7C 4F:77 50:7D 51:79 52:72 53:75";

// Pairs are split at whitespace, so each line of a list needs its trailing space. A scan code
// given twice overwrites the first, which the size checks in the test then show.
std::map<uint16_t, uint8_t> parse_list(std::string_view list) {
  std::map<uint16_t, uint8_t> out;
  std::istringstream in{std::string(list)};
  for (std::string pair; in >> pair;) {
    out[static_cast<uint16_t>(std::stoi(pair.substr(0, 2), nullptr, 16))] =
        static_cast<uint8_t>(std::stoi(pair.substr(3, 2), nullptr, 16));
  }
  return out;
}

TEST(InputRecords, ProtocolKeyCodesAreExactlyTheLists) {
  auto plain = parse_list(kPlainList);
  auto extended = parse_list(kExtendedList);
  ASSERT_EQ(plain.size(), 88u);
  ASSERT_EQ(extended.size(), 14u);
  // Runs past 0xFF so that codes wider than a byte are covered too.
  for (uint16_t scan = 0; scan < 300; ++scan) {
    auto expect = [](const std::map<uint16_t, uint8_t>& list, uint16_t scan) -> std::optional<uint8_t> {
      auto found = list.find(scan);
      return found == list.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(protocol_key_code(scan, false), expect(plain, scan)) << std::hex << scan;
    EXPECT_EQ(protocol_key_code(scan, true), expect(extended, scan)) << std::hex << scan << " extended";
  }
  // 0x00 is a real key code, so a caller has to test the optional and not the value.
  EXPECT_EQ(protocol_key_code(0x1E, false), 0x00);
  EXPECT_EQ(protocol_key_code(0x48, true), 0x7E);
  EXPECT_EQ(protocol_key_code(0x2A, false), std::nullopt);
  // The low byte of 0x11E is 0x1E, which is listed; a lookup that cut the scan code to a byte
  // would find it.
  EXPECT_EQ(protocol_key_code(0x11E, false), std::nullopt);
}

}  // namespace
}  // namespace corvanta::desktop
