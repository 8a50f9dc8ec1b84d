#pragma once
// GStreamer is opened at run time, never linked: the first caller loads the
// libraries, checks the version, resolves the entry points into one shared
// table and initialises GStreamer; the outcome holds for the life of the
// process. A machine without a usable GStreamer simply decodes nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/base/expected.hpp"
#include "desktop/platform/decoder/decoder_error.hpp"

namespace corvanta::viewer {

struct GstApi;  // the entry-point table, gst_api.hpp

using desktop::VideoCodec;
using desktop::video_codec_from_wire;

// "h264" or "h265", as the pipeline description names it.
std::string_view codec_text(VideoCodec codec);

struct GstAvailability {
  enum class State : uint8_t { Ready, InitFailed, Unavailable };
  State state = State::Unavailable;
  // Kept for Ready and InitFailed: the libraries stay loaded either way.
  std::shared_ptr<const GstApi> api;
};

// Opened in this order.
struct GstLibraryNames {
  const char* gstreamer = "libgstreamer-1.0.so.0";
  const char* app = "libgstapp-1.0.so.0";
  const char* video = "libgstvideo-1.0.so.0";
  const char* glib = "libglib-2.0.so.0";
};

// One load attempt. The viewer reaches it only through the process-wide cell
// below; other names serve tests.
GstAvailability load_gstreamer(const GstLibraryNames& names);

// Loads on first use; a second caller waits for the first.
const GstAvailability& gstreamer_availability();

// The table for a new decoder; `Unsupported` unless GStreamer is Ready.
Expected<std::shared_ptr<const GstApi>, DecoderError> gstreamer_for_decoder();

struct DecoderSupport {
  bool h264 = false;
  bool h265 = false;
  friend bool operator==(const DecoderSupport&, const DecoderSupport&) = default;
};

// Which codecs this machine decodes; asked once at viewer start.
DecoderSupport probe_decoder_support();

// The parser and decoder of a pipeline, looked up at every build so that a
// decoder plug-in installed while the viewer runs is found next time.
std::optional<std::string_view> choose_decoder_chain(const GstApi& api, VideoCodec codec);

}  // namespace corvanta::viewer
