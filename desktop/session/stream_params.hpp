#pragma once
// The numbers a viewer asks a host for: the viewport a fullscreen window
// offers, the class of the relay carrying the stream, the video bitrate, and
// how those combine into the start record's parameters.

#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/core/quality_levels.hpp"
#include "desktop/core/viewer_settings.hpp"

namespace corvanta::viewer {

struct ViewerViewport {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t scale = 100;  // percent: 100 or 200
  friend bool operator==(const ViewerViewport&, const ViewerViewport&) = default;
};

enum class RelayClass : uint8_t { Direct = 0, Relayed = 1, ServiceRelay = 2 };

// The picture's logical size less the reserved height, longer side at most
// 3840 and the aspect kept; none when nothing usable is left.
std::optional<ViewerViewport> viewer_viewport_size(double width, double height, double reserved_height,
                                                   double scale_factor);

// The service relay domain this build was configured with; empty when none,
// and then no relay counts as the service relay.
std::string_view relay_service_domain();

RelayClass classify_relay_host(const std::optional<std::string_view>& relay, std::string_view service_domain);
inline RelayClass classify_relay_host(const std::optional<std::string_view>& relay) {
  return classify_relay_host(relay, relay_service_domain());
}

// Scaled from 8000 kbit/s for 1080p at 30 fps by area root and frame rate.
uint32_t stream_bitrate_kbps(uint32_t width, uint32_t height, uint8_t fps);

// What the start record asks for, apart from the ids, flags and option.
struct StreamRequest {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t fps = 0;
  uint32_t bitrate = 0;
  friend bool operator==(const StreamRequest&, const StreamRequest&) = default;
};

StreamRequest stream_request(Quality quality, const std::optional<HostDisplay>& display, RelayClass relay);

struct StartFlagInputs {
  bool show_cursor = false;
  bool h265_allowed = false;
  bool settings_audio = false;
  bool audio_requested = false;
  bool audio_flag = false;
};

// Bits 0 and 7 always; bit 2 (view only) is never asked for.
uint8_t start_record_flags(const StartFlagInputs& in);

}  // namespace corvanta::viewer
