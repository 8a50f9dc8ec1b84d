/*
 * Pins down the byte-level helpers behind decoded HTML, base64 data URIs and clipboard images.
 * Inputs are literal bytes, so no clipboard or display is needed. The two clipboard tests share
 * one handmade PNG header that carries a size but no pixels.
 */
#include "host/system/system.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyx::host {
namespace {

using namespace std::string_literals;

// The s suffix keeps NUL bytes inside the literals. In the surrogate pair case the little-endian
// bytes 3d d8 00 de are the units D83D DE00, which is U+1F600.
TEST(DecodeHtmlBytes, ByteOrderMarksAndInvalidData) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"\xff\xfe<\0b\0>\0"s, "<b>"},
      {"\xfe\xff\0<\0b\0>"s, "<b>"},
      {"\xfe\xff\0a\0"s, "a"},                                 // a trailing odd byte is dropped
      {"\xff\xfe\x3d\xd8\x00\xde"s, "\xf0\x9f\x98\x80"},       // surrogate pair
      {"\xff\xfe\x3d\xd8x\0"s, "\xef\xbf\xbdx"},               // unpaired high surrogate
      {"\xff\xfe\x00\xdc"s, "\xef\xbf\xbd"},                   // lone low surrogate
      {"caf\xc3\xa9 \xff!"s, "caf\xc3\xa9 \xef\xbf\xbd!"},     // UTF-8 with an invalid byte
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_bytes(c.bytes), c.text) << c.text;
}

TEST(Base64DataUri, OnlyTheBase64FormGivesBytes) {
  EXPECT_EQ(base64_data_uri_bytes("data:image/png;base64,aGk="), "hi");
  EXPECT_EQ(base64_data_uri_bytes("DATA:;BASE64,aG\n k"), "hi");
  // In order: no base64 marker, a parameter after the marker, another scheme, no comma, and a
  // character outside the base64 alphabet.
  for (const char* bad : {"data:image/png,aGk=", "data:image/png;base64;x=y,aGk=", "http://x;base64,aGk=",
                          "data:;base64", "data:;base64,a*Gk"}) {
    EXPECT_FALSE(base64_data_uri_bytes(bad)) << bad;
  }
}

// The smallest PNG header: signature, then IHDR with width 3 and height 2.
std::string png_header() {
  return "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x03\0\0\0\x02\x08\x06\0\0\0"s;
}

TEST(ClipboardImageAnswer, UriSizeOrTooLarge) {
  auto image = clipboard_image_from_bytes(png_header());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mime_type, "image/png");
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);

  const Value small = clipboard_image_answer(4, image);
  EXPECT_EQ(*small.field("id")->as_number(), 4);
  EXPECT_EQ(*small.field("has")->as_bool(), true);
  EXPECT_EQ(small.field("uri")->as_text()->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  EXPECT_EQ(*small.field("width")->as_number(), 3);
  EXPECT_EQ(*small.field("height")->as_number(), 2);
  EXPECT_FALSE(small.field("tooLarge"));

  // A limit one byte below the image's size swaps the uri for the size in bytes.
  const Value large = clipboard_image_answer(4, image, image->bytes.size() - 1);
  EXPECT_FALSE(large.field("uri"));
  EXPECT_EQ(*large.field("tooLarge")->as_number(), static_cast<double>(image->bytes.size()));

  const Value none = clipboard_image_answer(4, std::nullopt);
  EXPECT_EQ(*none.field("has")->as_bool(), true);
  EXPECT_EQ(none.as_object()->size(), 2u);
}

TEST(ClipboardImage, UnknownOrUnreadableBytesGiveNone) {
  EXPECT_FALSE(clipboard_image_from_bytes("plain text"));
  // Twenty bytes end right after the width: 8 of signature, 4 of length, 4 of chunk type, 4 of
  // width. The height is cut off.
  EXPECT_FALSE(clipboard_image_from_bytes(png_header().substr(0, 20)));
  EXPECT_FALSE(clipboard_image_from_bytes("GIF89a"));  // no size in it
}

}  // namespace
}  // namespace vyx::host
