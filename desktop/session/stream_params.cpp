/*
 * Computes what a viewer asks of a host, from values passed in and with no state kept between
 * calls. The viewport and the start flags are worked out independently. For a stream request, the
 * relay's class picks the frame rate, the size comes from the quality and the display, and both
 * feed the bitrate, which is capped last for the service relay.
 */
#include "desktop/session/stream_params.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#ifndef CORVANTA_RELAY_SERVICE_DOMAIN
#define CORVANTA_RELAY_SERVICE_DOMAIN ""
#endif

namespace corvanta::viewer {

namespace {
constexpr double kMaxSide = 3840;

// Clamps before the cast, because converting a double outside the target's range is undefined.
uint16_t clamp_side(double side) { return static_cast<uint16_t>(std::clamp(side, 0.0, 65535.0)); }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::optional<ViewerViewport> viewer_viewport_size(double width, double height, double reserved_height,
                                                   double scale_factor) {
  if (!std::isfinite(width) || !std::isfinite(height) || !std::isfinite(reserved_height) ||
      !std::isfinite(scale_factor) || scale_factor <= 0 || reserved_height < 0 || height <= 0 || width <= 0) {
    return std::nullopt;
  }
  const double w = std::floor(width);
  const double h = std::floor(height - reserved_height);
  if (w <= 0 || h <= 0) return std::nullopt;
  const double longest = std::max(w, h);
  // Capped at 1, so a small picture is not enlarged. 5000x1000 gets 0.768 and becomes 3840x768.
  const double factor = std::min(kMaxSide / longest, 1.0);
  double out_w = std::floor(w * factor);
  double out_h = std::floor(h * factor);
  uint16_t scale = 200;
  // Scale 200 needs a longest side of at most 1920, so no shrinking has happened then and odd
  // sides are kept. Otherwise sides are rounded down to even: 1001x701 becomes 1000x700.
  if (!(scale_factor >= 2 && longest * 2 <= kMaxSide)) {
    out_w = std::floor(out_w / 2) * 2;
    out_h = std::floor(out_h / 2) * 2;
    scale = 100;
  }
  // Checked again because shrinking or even rounding can bring a side of 1 down to 0.
  if (out_w <= 0 || out_h <= 0) return std::nullopt;
  return ViewerViewport{clamp_side(out_w), clamp_side(out_h), scale};
}

std::string_view relay_service_domain() { return CORVANTA_RELAY_SERVICE_DOMAIN; }

RelayClass classify_relay_host(const std::optional<std::string_view>& relay, std::string_view service_domain) {
  if (!relay) return RelayClass::Direct;
  std::string_view rest = *relay;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  if (auto cut = rest.find_first_of(":/"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  std::string host(rest);
  std::transform(host.begin(), host.end(), host.begin(), lower_ascii);
  std::string domain(service_domain);
  std::transform(domain.begin(), domain.end(), domain.begin(), lower_ascii);
  // Without this, an empty host would equal an empty domain and count as the service relay.
  if (host.empty() || domain.empty()) return RelayClass::Relayed;
  if (host == domain) return RelayClass::ServiceRelay;
  // Demands a dot before the domain and something before that dot, so "notd.test" does not match
  // "d.test".
  if (host.size() > domain.size() + 1 && host.ends_with(domain) &&
      host[host.size() - domain.size() - 1] == '.') {
    return RelayClass::ServiceRelay;
  }
  return RelayClass::Relayed;
}

uint32_t stream_bitrate_kbps(uint32_t width, uint32_t height, uint8_t fps) {
  // Multiplied as doubles, since the product of two 32-bit sides can overflow 32 bits.
  const double area = static_cast<double>(width) * static_cast<double>(height);
  if (fps == 0 || !(area > 0)) return 250;
  // 2073600 is 1920 * 1080. For 1280x720 at 30 fps the area root is 2/3, which gives 5333.
  const double raw = std::round((fps / 30.0) * std::sqrt(area / 2073600.0) * 8000.0);
  return static_cast<uint32_t>(std::clamp(raw, 250.0, 40000.0));
}

StreamRequest stream_request(Quality quality, const std::optional<HostDisplay>& display, RelayClass relay) {
  const StreamSize size = stream_size_for_quality(quality, display);
  StreamRequest out{size.width, size.height, static_cast<uint8_t>(relay == RelayClass::Direct ? 60 : 30), 0};
  out.bitrate = stream_bitrate_kbps(out.width, out.height, out.fps);
  // Only the service relay is capped; other relays and direct streams are not.
  if (relay == RelayClass::ServiceRelay && out.bitrate >= 3000) out.bitrate = 3000;
  return out;
}

uint8_t start_record_flags(const StartFlagInputs& in) {
  // 0x81 sets bits 0 and 7; with every input true the result is 0xFB, where only bit 2 is clear.
  return static_cast<uint8_t>(0x81 | (in.show_cursor ? 1 << 1 : 0) | (in.h265_allowed ? 1 << 3 : 0) |
                              (in.settings_audio ? 1 << 4 : 0) | (in.audio_requested ? 1 << 5 : 0) |
                              (in.audio_flag ? 1 << 6 : 0));
}

}  // namespace corvanta::viewer
