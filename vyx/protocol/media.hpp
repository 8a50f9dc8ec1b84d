#pragma once
// The props of a video view: what the framework fills from the video
// component's props and the host plays.

#include <cstdint>
#include <optional>
#include <string>

namespace vyx {

// How the picture fills the view. Both scale-down values shrink without
// ever enlarging.
enum class MediaFit : uint8_t { Cover = 0, Contain = 1, Fill = 2, ScaleDown = 3, ScaleDownOnly = 4 };

struct MediaProps {
  // A path, a URI, or an application asset ("asset:/...").
  std::optional<std::string> source;
  float volume = 1.0f;
  // Playback speed; the host plays at 1 only.
  float rate = 1.0f;
  // Milliseconds between progress events.
  float progress_interval_ms = 250.0f;
  MediaFit fit = MediaFit::Cover;
  bool paused = false;
  bool muted = false;
  bool loop = false;
  bool controls = false;
  friend bool operator==(const MediaProps&, const MediaProps&) = default;
};

}  // namespace vyx
