#pragma once
// Short video-only clips made at run time with GStreamer's own elements, in a
// private temporary directory that goes with the object.

#include <string>

namespace vyx::host::testing {

class MediaClips {
 public:
  MediaClips();
  ~MediaClips();
  MediaClips(const MediaClips&) = delete;
  MediaClips& operator=(const MediaClips&) = delete;

  const std::string& dir() const { return dir_; }
  // 64 x 48, 30 frames at 30 per second.
  const std::string& webm() const { return webm_; }
  const std::string& mp4() const { return mp4_; }
  // Empty when the clips were made; else what went wrong.
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  std::string webm_;
  std::string mp4_;
  std::string error_;
};

}  // namespace vyx::host::testing
