#include "core/app/invite_qr.hpp"

#include <qrencode.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace corvanta::app {
namespace {

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

QrPtr encode_bytes(std::string_view link) {
  return QrPtr(QRcode_encodeData(static_cast<int>(link.size()), reinterpret_cast<const unsigned char*>(link.data()),
                                 0, QR_ECLEVEL_H));
}

QrPtr encode(std::string_view link) {
  // The string form lets the encoder pick segment modes; it stops at a NUL,
  // so such a link goes through byte mode whole.
  if (link.find('\0') != std::string_view::npos) return encode_bytes(link);
  std::string text(link);
  QrPtr code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1));
  // The encoder's mode split can come out longer than plain bytes near the
  // largest symbol, where byte mode alone still fits.
  return code ? std::move(code) : encode_bytes(link);
}

void append_number(std::string& out, int value) {
  char digits[12];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

std::optional<std::string> invite_qr_svg(std::string_view link) {
  if (link.empty() || link.size() > kMaxQrLinkBytes) return std::nullopt;
  QrPtr code = encode(link);
  if (!code || code->width <= 0) return std::nullopt;
  const int width = code->width;
  const int side = width + 2;

  std::string svg;
  svg.reserve(200 + static_cast<size_t>(width) * width * 8);
  svg += "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 ";
  append_number(svg, side);
  svg += ' ';
  append_number(svg, side);
  svg += "' shape-rendering='crispEdges'><rect width='";
  append_number(svg, side);
  svg += "' height='";
  append_number(svg, side);
  svg += "' fill='#ffffff'/><path fill='#000000' d='";
  const unsigned char* module = code->data;
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x, ++module) {
      if ((*module & 1) == 0) continue;
      svg += 'M';
      append_number(svg, x + 1);
      svg += ' ';
      append_number(svg, y + 1);
      svg += "h1v1h-1z";
    }
  }
  svg += "'/></svg>";
  return svg;
}

}  // namespace corvanta::app
