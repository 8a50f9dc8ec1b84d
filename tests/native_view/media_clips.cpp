/*
 * Makes a WebM and an MP4 test clip by running gst-launch-1.0 in a new temporary directory. The
 * constructor runs the two encodings in turn and stops at the first problem, which it keeps as
 * text instead of throwing. The destructor removes the directory with all it holds.
 */
#include "tests/native_view/media_clips.hpp"

#include <glib.h>

#include <filesystem>
#include <vector>

namespace vyx::host::testing {

namespace {

// Runs gst-launch-1.0; answers what went wrong, empty on success.
std::string launch(const std::string& encoder, const std::string& path) {
  std::vector<std::string> args = {"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!",
                                   "video/x-raw,width=64,height=48,framerate=30/1", "!"};
  gchar** words = g_strsplit(encoder.c_str(), " ", -1);
  for (gchar** w = words; *w; ++w) args.emplace_back(*w);
  g_strfreev(words);
  args.insert(args.end(), {"!", "filesink", "location=" + path});
  // argv borrows the strings' buffers, so args must not change from here until the spawn returns.
  // The closing null ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err,
                              &status, &error);
  std::string problem;
  if (!ran) {
    problem = error->message;
    // Reaching the child's exit status needs a successful spawn; only a failed one sets the error.
    g_error_free(error);
  } else if (!g_spawn_check_wait_status(status, nullptr) || !std::filesystem::exists(path)) {
    problem = "gst-launch-1.0 " + encoder + " failed: " + (err ? err : "");
  }
  g_free(err);
  return problem;
}

}  // namespace

MediaClips::MediaClips() {
  gchar* dir = g_dir_make_tmp("video-view-XXXXXX", nullptr);
  if (!dir) {
    error_ = "no temporary directory";
    return;
  }
  dir_ = dir;
  g_free(dir);
  webm_ = dir_ + "/clip.webm";
  mp4_ = dir_ + "/clip.mp4";
  error_ = launch("vp8enc deadline=1 ! webmmux", webm_);
  if (error_.empty()) error_ = launch("x264enc ! mp4mux", mp4_);
}

MediaClips::~MediaClips() {
  // The path stays empty when no directory could be made, and then there is nothing to remove.
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

}  // namespace vyx::host::testing
