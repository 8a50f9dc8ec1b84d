#pragma once
// Preparing the images a user picked: each file is read, decoded, fitted
// within the request's largest side and encoded again, and the result goes
// to the engine as one onPick event at node 1. The decoding, scaling and
// encoding come from the host through PickCodec, so this module stays free
// of any toolkit.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyx/engine/mailbox.hpp"
#include "vyx/protocol/file_request.hpp"
#include "vyx/protocol/value.hpp"

namespace vyx {

// Straight (not premultiplied) RGBA, rows packed.
struct PickPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

class PickCodec {
 public:
  virtual ~PickCodec() = default;
  // None when the bytes are no image the codec reads.
  virtual std::optional<PickPixels> decode(std::string_view bytes) = 0;
  virtual PickPixels scale(const PickPixels& pixels, uint32_t width, uint32_t height) = 0;
  // `mime_type` is "image/jpeg" or "image/png"; quality from 0 to 1. None on failure.
  virtual std::optional<std::string> encode(const PickPixels& pixels, std::string_view mime_type, float quality) = 0;
};

struct PreparedImage {
  std::string path;
  std::string mime_type;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string bytes;
};

// Larger files are skipped rather than read.
inline constexpr uint64_t kMaxPickFileBytes = 128ull * 1024 * 1024;

// The size that fits within `max_dimension` on its longer side, keeping the
// aspect ratio (at least 1 px); unchanged for 0 or an image that fits.
std::pair<uint32_t, uint32_t> fit_within(uint32_t width, uint32_t height, uint32_t max_dimension);

// The MIME type the bytes start like, for the types a pick accepts; empty
// for others.
std::string sniff_image_type(std::string_view bytes);

// Prepares at most the request's limit of the paths, in order; files that
// cannot be read or decoded are left out.
std::vector<PreparedImage> prepare_picked_images(const std::vector<std::string>& paths, const PickRequest& request,
                                                 PickCodec& codec);

// The onPick payload: "id" and "images", each with "path", "uri" (a base64
// data URI), "mimeType", "width" and "height".
Value pick_result_value(uint32_t id, const std::vector<PreparedImage>& images);

// Prepares the images on a new worker thread and sends onPick (kind 63) at
// node 1 through `sender`; dropped when the engine has stopped. When no
// thread can be started, an empty pick is answered at once.
void run_image_pick(uint32_t id, std::vector<std::string> paths, PickRequest request, std::shared_ptr<PickCodec> codec,
                    EngineSender sender);

}  // namespace vyx
