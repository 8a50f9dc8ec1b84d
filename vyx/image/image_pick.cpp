/*
 * Turns the files a user picked into one event for the engine. A pick is queued on a single
 * worker, where each path is read, decoded, fitted to the requested size and, unless the file can
 * be kept as it is, encoded again through the host's codec. Files that fail on the way are
 * skipped, and the rest are packed as data URIs into the event's value. If preparation throws or
 * no worker can be started, the event goes out with an empty list, so the request still gets an
 * answer.
 */
#include "vyx/image/image_pick.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "vyx/image/worker_pool.hpp"
#include "vyx/protocol/view_event.hpp"

namespace vyx {
namespace {

// Every three bytes form a 24-bit number that is cut into four 6-bit letters. One or two bytes
// left over are filled with zero bits and padded with "=": the single byte "M" becomes "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // The cast to uint8_t comes first, because char may be signed and a byte above 127 would
  // otherwise spread ones over its neighbours' bits.
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  if (size_t rest = bytes.size() - i) {
    uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> read_picked_file(const std::string& path) {
  // Opened at its end, so that the first position read is the file's size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::streamoff size = in.tellg();
  // Checked before the buffer is allocated; a negative size means the position could not be read.
  if (size < 0 || static_cast<uint64_t>(size) > kMaxPickFileBytes) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  in.seekg(0);
  // Fails too when the file has become shorter since its size was taken.
  if (!in.read(bytes.data(), size)) return std::nullopt;
  return bytes;
}

// Stops at the first alpha byte below 255. An image without pixels counts as opaque.
bool translucent(const PickPixels& p) {
  for (size_t i = 3; i < p.rgba.size(); i += 4) {
    if (p.rgba[i] != 255) return true;
  }
  return false;
}

// Decoding comes before the choice of format, because the size is needed to tell whether the file
// fits. A file the codec cannot decode is therefore left out even when its bytes would have been
// kept.
std::optional<PreparedImage> prepare_one(const std::string& path, const PickRequest& request, PickCodec& codec) {
  std::optional<std::string> bytes = read_picked_file(path);
  if (!bytes) return std::nullopt;
  std::optional<PickPixels> pixels = codec.decode(*bytes);
  if (!pixels || pixels->width == 0 || pixels->height == 0) return std::nullopt;
  auto [width, height] = fit_within(pixels->width, pixels->height, request.max_dimension);
  const bool resized = width != pixels->width || height != pixels->height;
  // The current formats keep a file that needs no resizing as it is.
  if (request.format == PickFormat::Current && !resized) {
    // A file of an unrecognised type has no MIME type to report, so it goes on to be encoded
    // again.
    std::string type = sniff_image_type(*bytes);
    if (!type.empty()) return PreparedImage{path, std::move(type), width, height, std::move(*bytes)};
  }
  if (resized) *pixels = codec.scale(*pixels, width, height);
  // JPEG has no alpha channel, so an image with even one translucent pixel becomes PNG.
  const char* type = translucent(*pixels) ? "image/png" : "image/jpeg";
  std::optional<std::string> encoded = codec.encode(*pixels, type, request.quality);
  if (!encoded) return std::nullopt;
  return PreparedImage{path, type, width, height, std::move(*encoded)};
}

void send_pick(const EngineSender& sender, uint32_t id, const std::vector<PreparedImage>& images) {
  sender.send(msg::ViewEvent{1, static_cast<uint32_t>(ViewEventKind::Pick), pick_result_value(id, images)});
}

}  // namespace

std::pair<uint32_t, uint32_t> fit_within(uint32_t width, uint32_t height, uint32_t max_dimension) {
  const uint32_t longest = std::max(width, height);
  if (max_dimension == 0 || longest <= max_dimension) return {width, height};
  const double scale = static_cast<double>(max_dimension) / longest;
  auto fit = [&](uint32_t side) {
    // Rounding can reach 0 on a very narrow image: 5000x1 within 100 has a scale of 0.02, and the
    // short side is raised back to 1.
    return std::clamp<uint32_t>(static_cast<uint32_t>(std::lround(side * scale)), 1, max_dimension);
  };
  return {fit(width), fit(height)};
}

std::string sniff_image_type(std::string_view b) {
  // The length is tested first, since substr throws when the offset lies past the end.
  auto starts = [&](std::string_view magic, size_t at = 0) { return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // Other formats use the RIFF container too, so the name at offset 8 decides.
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  if (starts("BM")) return "image/bmp";
  // The lengths are given because these signatures contain a NUL that would otherwise end the text
  // early.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return "image/tiff";
  if (starts("ftyp", 4)) {
    if (starts("avif", 8) || starts("avis", 8)) return "image/avif";
    if (starts("heic", 8) || starts("heix", 8) || starts("mif1", 8)) return "image/heic";
  }
  return {};
}

std::vector<PreparedImage> prepare_picked_images(const std::vector<std::string>& paths, const PickRequest& request,
                                                 PickCodec& codec) {
  const size_t limit = std::max<uint32_t>(request.limit, 1);
  std::vector<PreparedImage> out;
  for (const std::string& path : paths) {
    // The limit counts images prepared, not paths tried, so a skipped file does not use up a
    // place.
    if (out.size() >= limit) break;
    if (auto image = prepare_one(path, request, codec)) out.push_back(std::move(*image));
  }
  return out;
}

Value pick_result_value(uint32_t id, const std::vector<PreparedImage>& images) {
  ValueList list;
  for (const PreparedImage& image : images) {
    list.emplace_back(ValueObject{{"path", Value(image.path)},
                                  {"uri", Value("data:" + image.mime_type + ";base64," + base64(image.bytes))},
                                  {"mimeType", Value(image.mime_type)},
                                  {"width", Value(static_cast<double>(image.width))},
                                  {"height", Value(static_cast<double>(image.height))}});
  }
  return Value(ValueObject{{"id", Value(static_cast<double>(id))}, {"images", Value(std::move(list))}});
}

namespace {

// Picks run one after another on a worker of their own rather than on a new
// thread each. The answer goes through the engine's channel, which drops it
// once the engine has gone.
image::WorkerPool& image_pick_workers() {
  // Created by the first pick and shared by the later ones.
  static image::WorkerPool workers("vyx-image-pick", 1);
  return workers;
}

}  // namespace

void run_image_pick(uint32_t id, std::vector<std::string> paths, PickRequest request, std::shared_ptr<PickCodec> codec,
                    EngineSender sender) {
  if (sender.is_closed()) return;
  try {
    // The job outlives this call, so it owns what it uses. The sender is copied rather than moved
    // because the handler below may still need it.
    image_pick_workers().post(0, [id, paths = std::move(paths), request, codec, sender]() {
      std::vector<PreparedImage> images;
      try {
        images = prepare_picked_images(paths, request, *codec);
      } catch (const std::exception&) {
        images.clear();  // an image that cannot be prepared is left out; here all of them
      }
      send_pick(sender, id, images);
    });
  } catch (const std::system_error&) {
    // No worker could be started: the pick answers with nothing.
    send_pick(sender, id, {});
  }
}

}  // namespace vyx
