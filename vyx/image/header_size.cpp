/*
 * Finds an image's declared size by trying one format parser after another on its first bytes.
 * Bitmap parsers check a signature and read fixed or walked offsets, giving a PixelSize. SVG text,
 * inflated first when gzipped, goes through svg_start_tag, attribute and svg_length and gives a
 * PointSize. A parser answers nullopt both for a foreign format and for a header it can't use, so
 * the next one is then tried.
 */
#include "vyx/image/header_size.hpp"

#include <zlib.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace vyx::image {

namespace {

uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t le24(const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint32_t le32(const uint8_t* p) { return le24(p) | uint32_t(p[3]) << 24; }

// A zero side counts as no size, so callers never get an empty PixelSize from a bitmap header.
std::optional<ImageSize> pixels(uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) return std::nullopt;
  return PixelSize{w, h};
}

std::optional<ImageSize> png_size(std::span<const uint8_t> b) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // IHDR must be the first chunk: after the 8-byte signature come its length and type, then the
  // width at 16 and the height at 20, which makes 24 bytes the least that is needed.
  if (b.size() < 24 || std::memcmp(b.data(), kSignature, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) {
    return std::nullopt;
  }
  return pixels(be32(b.data() + 16), be32(b.data() + 20));
}

std::optional<ImageSize> gif_size(std::span<const uint8_t> b) {
  if (b.size() < 10 || (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0)) {
    return std::nullopt;
  }
  // The logical screen size, little-endian, follows the six signature bytes.
  return pixels(le16(b.data() + 6), le16(b.data() + 8));
}

// Walks the marker segments from the start until a frame header gives the size; data that ends
// before one yields nullopt.
std::optional<ImageSize> jpeg_size(std::span<const uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // These markers stand alone, with no length field after them, so just their two bytes are
    // skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before the scan
    const uint32_t length = be16(b.data() + at + 2);
    // The length counts its own two bytes but not the marker, so less than 2 is invalid. A segment
    // at 2 with length 16 leads to the next marker at 2 + 2 + 16 = 20.
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie within the frame header range but mean Huffman tables, a reserved
    // extension and arithmetic conditioning.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // After marker and length comes one precision byte, then the height at 5 and the width at 7,
      // so the height is read second to match pixels(w, h).
      if (at + 9 > b.size()) return std::nullopt;
      return pixels(be16(b.data() + at + 7), be16(b.data() + at + 5));
    }
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<ImageSize> webp_size(std::span<const uint8_t> b) {
  // The furthest reads below, in the VP8X and VP8 branches, end at byte 29, so this one check
  // covers all three layouts.
  if (b.size() < 30 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WEBP", 4) != 0) {
    return std::nullopt;
  }
  const uint8_t* chunk = b.data() + 12;
  // Four bytes of flags precede the canvas size, and each side is stored less one: a stored 99
  // means 100 pixels.
  if (std::memcmp(chunk, "VP8X", 4) == 0) return pixels(le24(chunk + 12) + 1, le24(chunk + 15) + 1);
  if (std::memcmp(chunk, "VP8L", 4) == 0) {
    if (chunk[8] != 0x2f) return std::nullopt;
    // Width and height are packed as two 14-bit fields from the lowest bit up, each stored less
    // one.
    const uint32_t bits = le32(chunk + 9);
    return pixels((bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
  }
  if (std::memcmp(chunk, "VP8 ", 4) == 0) {
    // Frame tag (3 bytes), start code, then 14-bit width and height.
    const uint8_t* frame = chunk + 8;
    if (frame[3] != 0x9d || frame[4] != 0x01 || frame[5] != 0x2a) return std::nullopt;
    // The top two bits of each field are a scaling hint, not part of the size; unlike the other
    // two layouts, the sides are stored as they are.
    return pixels(le16(frame + 6) & 0x3fff, le16(frame + 8) & 0x3fff);
  }
  return std::nullopt;
}

// --- SVG: the root element's width and height, else its viewBox ---

std::string_view skip_space(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  return t;
}

// The text of the root element's start tag ("<svg ...>"), skipping the XML
// declaration, comments, processing instructions and a doctype.
std::optional<std::string_view> svg_start_tag(std::string_view t) {
  // A UTF-8 byte order mark would otherwise hide the first "<".
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  while (true) {
    t = skip_space(t);
    if (t.starts_with("<?")) {
      std::size_t end = t.find("?>");
      if (end == std::string_view::npos) return std::nullopt;
      t.remove_prefix(end + 2);
    } else if (t.starts_with("<!--")) {
      std::size_t end = t.find("-->");
      if (end == std::string_view::npos) return std::nullopt;
      t.remove_prefix(end + 3);
    } else if (t.starts_with("<!")) {
      // A doctype may hold an internal subset in brackets.
      std::size_t bracket = t.find('[');
      std::size_t close = t.find('>');
      if (close == std::string_view::npos) return std::nullopt;
      // In <!DOCTYPE svg [<!ENTITY a "b">]> the first ">" belongs to the entity, so with a bracket
      // before it the doctype is taken to end at "]>".
      if (bracket != std::string_view::npos && bracket < close) {
        std::size_t end = t.find("]>", bracket);
        if (end == std::string_view::npos) return std::nullopt;
        t.remove_prefix(end + 2);
      } else {
        t.remove_prefix(close + 1);
      }
    } else {
      break;
    }
  }
  if (!t.starts_with("<")) return std::nullopt;
  std::string_view name = t.substr(1);
  std::size_t name_end = 0;
  while (name_end < name.size() && !std::isspace(static_cast<unsigned char>(name[name_end])) &&
         name[name_end] != '>' && name[name_end] != '/') {
    ++name_end;
  }
  name = name.substr(0, name_end);
  // A namespace prefix is dropped, so <svg:svg> counts as the root too.
  if (std::size_t colon = name.find(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
  if (name != "svg") return std::nullopt;
  std::size_t close = t.find('>');
  if (close == std::string_view::npos) return std::nullopt;
  return t.substr(0, close);
}

std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  std::size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    // The name must follow white space and be followed by "=", so that "width" doesn't match
    // inside "stroke-width".
    const bool starts = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
    std::string_view rest = skip_space(tag.substr(at + name.size()));
    // Moved on before the continue below; otherwise a rejected match would be found again forever.
    at += name.size();
    if (!starts || !rest.starts_with('=')) continue;
    rest = skip_space(rest.substr(1));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return std::nullopt;
    const char quote = rest.front();
    std::size_t end = rest.find(quote, 1);
    if (end == std::string_view::npos) return std::nullopt;
    return rest.substr(1, end - 1);
  }
  return std::nullopt;
}

// Takes the number off the front of t, so repeated calls read a list and the rest can be read as a
// unit. On failure the number stays in t.
std::optional<double> parse_number(std::string_view& t) {
  t = skip_space(t);
  // std::from_chars accepts a minus sign but no plus sign.
  if (t.starts_with('+')) t.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  t.remove_prefix(end - t.data());
  return v;
}

// An absolute length in points (CSS pixels); none for relative units.
std::optional<double> svg_length(std::string_view text) {
  auto v = parse_number(text);
  if (!v) return std::nullopt;
  // parse_number has already removed the number, so "2in" leaves "in" and gives 2 × 96 = 192. A
  // percentage or "em" matches no unit and gives nullopt, which sends svg_size to the viewBox.
  std::string_view unit = skip_space(text);
  while (!unit.empty() && std::isspace(static_cast<unsigned char>(unit.back()))) unit.remove_suffix(1);
  double factor = 0;
  if (unit.empty() || unit == "px") factor = 1;
  else if (unit == "pt") factor = 96.0 / 72.0;
  else if (unit == "pc") factor = 16;
  else if (unit == "in") factor = 96;
  else if (unit == "cm") factor = 96 / 2.54;
  else if (unit == "mm") factor = 96 / 25.4;
  else return std::nullopt;
  return *v * factor;
}

std::optional<ImageSize> svg_size(std::string_view text) {
  auto tag = svg_start_tag(text);
  if (!tag) return std::nullopt;
  std::optional<double> w, h;
  if (auto a = attribute(*tag, "width")) w = svg_length(*a);
  if (auto a = attribute(*tag, "height")) h = svg_length(*a);
  if (!w || !h) {
    if (auto box = attribute(*tag, "viewBox")) {
      std::string box_text(*box);
      // The four numbers may be separated by commas or spaces; parse_number skips just spaces,
      // hence the edited copy, which rest points into.
      for (char& c : box_text) if (c == ',') c = ' ';
      std::string_view rest = box_text;
      // The declarators run from left to right, so the values are read in the order x, y, width,
      // height. With a width of 50 and a box of 200 × 100, the height becomes 50 × 100 / 200 = 25.
      auto x = parse_number(rest), y = parse_number(rest), bw = parse_number(rest), bh = parse_number(rest);
      if (x && y && bw && bh && *bw > 0 && *bh > 0) {
        // One given side keeps the box's aspect ratio.
        if (w && !h) h = *w * *bh / *bw;
        else if (h && !w) w = *h * *bw / *bh;
        else if (!w && !h) { w = *bw; h = *bh; }
      }
    }
  }
  if (!w || !h || !(*w > 0) || !(*h > 0)) return std::nullopt;
  return PointSize{float(*w), float(*h)};
}

// Bounds the text searched, plain or inflated; a root start tag that ends beyond it isn't found.
constexpr std::size_t kSvgHeadLimit = 65536;

}  // namespace

bool is_gzip(std::span<const uint8_t> bytes) { return bytes.size() >= 3 && bytes[0] == 0x1f && bytes[1] == 0x8b && bytes[2] == 8; }

std::optional<std::string> gunzip_prefix(std::span<const uint8_t> bytes, std::size_t limit) {
  if (!is_gzip(bytes)) return std::nullopt;
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of its own.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out(limit, '\0');
  z.next_in = const_cast<Bytef*>(bytes.data());
  // zlib counts in 32 bits, so longer input is cut rather than wrapped to a small number.
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(limit);
  int rc = Z_OK;
  while (z.avail_out > 0 && rc == Z_OK) rc = inflate(&z, Z_NO_FLUSH);
  const std::size_t produced = limit - z.avail_out;
  inflateEnd(&z);
  // Z_OK here means the limit was reached, and Z_BUF_ERROR that the input ran out early; both keep
  // what was produced. Other errors drop even the output already made.
  if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return std::nullopt;
  out.resize(produced);
  return out;
}

bool is_svg_document(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kSvgHeadLimit));
  return svg_start_tag(text).has_value();
}

std::optional<ImageSize> read_header_size(std::span<const uint8_t> bytes) {
  if (auto s = png_size(bytes)) return s;
  if (auto s = jpeg_size(bytes)) return s;
  if (auto s = gif_size(bytes)) return s;
  if (auto s = webp_size(bytes)) return s;
  // SVG comes last because it has no fixed signature. Gzip data is considered only as SVG, never
  // as a packed bitmap.
  if (is_gzip(bytes)) {
    auto text = gunzip_prefix(bytes, kSvgHeadLimit);
    return text ? svg_size(*text) : std::nullopt;
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kSvgHeadLimit));
  return svg_size(text);
}

}  // namespace vyx::image
