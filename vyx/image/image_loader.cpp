/*
 * Turns a resolved source into bytes and spreads the work over two pools, one for reading and one
 * for decoding. fetch queues a read on the I/O pool, where read_source picks the reader for the
 * source's kind and the job then receives bytes or an error text. submit_decode queues work on the
 * decode pool. Most callers' shared state is the pair of pools in shared().
 */
#include "vyx/image/image_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "vyx/protocol/data_uri.hpp"

namespace vyx::image {

namespace {

FetchResult read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path + ": " + std::strerror(errno));
  // Checks the opened descriptor, not the path, so the file tested is the one read.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(path + ": not a regular file");
  }
  // Tested before reserve, so a huge file causes no huge allocation.
  if (uint64_t(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return std::unexpected(path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes");
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  bytes->reserve(std::size_t(st.st_size));
  uint8_t buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so it is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(path + ": " + std::strerror(err));
    }
    if (n == 0) break;
    // The file can grow after fstat, so the limit is also kept while reading.
    if (bytes->size() + std::size_t(n) > kMaxFileBytes) {
      ::close(fd);
      return std::unexpected(path + ": larger than " + std::to_string(kMaxFileBytes) + " bytes");
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

// Blocks until the source is read; progress is used for HTTP sources alone.
FetchResult read_source(const ResolvedSource& source, const FetchProgress& progress) {
  switch (source.kind) {
    case ResolvedSource::Kind::Data:
      return std::make_shared<const std::vector<uint8_t>>(source.data->bytes());
    case ResolvedSource::Kind::DataUri: {
      auto parsed = parse_data_uri(source.location);
      if (!parsed) return std::unexpected(std::string("malformed data URI"));
      return std::make_shared<const std::vector<uint8_t>>(parsed->bytes.begin(), parsed->bytes.end());
    }
    case ResolvedSource::Kind::Http: {
      auto body = http_fetch(source.location, progress);
      if (!body) return std::unexpected(std::move(body.error()));
      return std::make_shared<const std::vector<uint8_t>>(std::move(*body));
    }
    case ResolvedSource::Kind::File: return read_file(source.location);
  }
  return std::unexpected(std::string("unreadable source"));
}

ImageLoader& ImageLoader::shared() {
  // Never destroyed: workers may still be finishing while the process exits.
  static ImageLoader* loader = [] {
    // hardware_concurrency may return 0 when unknown. Half the cores decode, within 1 to 4: 2
    // cores give 1 thread, 6 give 3 and 16 give 4.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return new ImageLoader(4, std::clamp<std::size_t>(cores / 2, 1, 4));
  }();
  return *loader;
}

ImageLoader::ImageLoader(std::size_t io_threads, std::size_t decode_threads)
    : io_("image-io", io_threads), decode_("image-decode", decode_threads) {}

void ImageLoader::fetch(ResolvedSource source, uint8_t priority_class, FetchProgress progress,
                        std::function<void(FetchResult)> job) {
  // The captures own their data because the read runs after fetch has returned. The job runs on
  // the I/O worker, on failure too, so a long job holds up other reads.
  io_.post(priority_class, [source = std::move(source), progress = std::move(progress), job = std::move(job)] {
    job(read_source(source, progress));
  });
}

std::shared_ptr<JobToken> ImageLoader::submit_decode(uint8_t priority_class, std::function<void()> job) {
  return decode_.submit(priority_class, std::move(job));
}

}  // namespace vyx::image
