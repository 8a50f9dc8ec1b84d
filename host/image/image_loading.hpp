#pragma once
// The image loader's entry on the GTK thread: loads resolve their source,
// register their callbacks under fresh ids, and start a cache lookup or a
// fetch followed by a decode that other loads of the same image share.
// Results come back on the GTK thread; a cancelled load's never arrive.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/image/image_types.hpp"
#include "vyx/engine/assets.hpp"
#include "vyx/image/decode_size.hpp"
#include "vyx/image/image_source.hpp"
#include "vyx/protocol/host_command.hpp"
#include "vyx/protocol/image.hpp"

namespace vyx::host {

class Surface;
using vyx::image::LoadRequest;

struct WaiterRecord;

// Its place among the waiters of a shared decode; dropping it gives the place up.
class ImageCancelHandle {
 public:
  explicit ImageCancelHandle(std::shared_ptr<WaiterRecord> record) : record_(std::move(record)) {}
  ~ImageCancelHandle();
  ImageCancelHandle(const ImageCancelHandle&) = delete;
  ImageCancelHandle& operator=(const ImageCancelHandle&) = delete;

 private:
  std::shared_ptr<WaiterRecord> record_;
};

struct ImageTask {
  bool registered = false;
  std::unique_ptr<ImageCancelHandle> cancel;
  uint64_t completion_id = 0;
  uint64_t progress_id = 0;
};

using ImageCompletion = std::function<void(ImageResult)>;
using ImageProgress = std::shared_ptr<const std::function<void(uint64_t loaded, uint64_t total)>>;

struct LoaderContext {
  std::optional<vyx::AssetLocation> assets;
};
LoaderContext image_loader_context(const Surface& surface);

// No task when the completion already ran (unsupported source, cache hit).
// The request's still flag and class travel with it. GTK thread only.
std::optional<ImageTask> load_image_view(const Surface& surface, const ImageSource& source, const LoadRequest& request,
                                         ImageProgress progress, ImageCompletion completion);
// Drops the task's callbacks uncalled; its cancel handle is released by the caller.
void cancel_image_task(ImageTask& task);

// The ImageInfo command: answers onImageInfo on the root view.
void run_image_info_command(Surface& surface, const cmd::ImageInfo& command);

// For tests: the shared decodes still waiting for their result, and the
// cache hits and decodes so far.
std::size_t image_decodes_in_flight();
uint64_t image_decodes_started();

}  // namespace vyx::host
