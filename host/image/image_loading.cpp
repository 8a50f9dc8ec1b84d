/*
 * Turns image sources into textures for the GTK thread and answers size queries. A load keeps its
 * callbacks in a thread-local map and sends only their numeric ids along with the work. A
 * decoded-cache hit answers before load_image_view returns; otherwise the bytes are fetched,
 * on_fetched picks a decode size, and run_decode serves the waiters gathered under the same key.
 * Results come back through post_to_gtk and deliver, which finds nothing to call once a task is
 * cancelled. Sizes and shared decodes sit in process-wide state behind two separate mutexes.
 */
#include "host/image/image_loading.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "host/gtk/glib_box.hpp"
#include "host/image/image_decoder.hpp"
#include "host/surface.hpp"
#include "vyx/image/header_size.hpp"
#include "vyx/image/image_loader.hpp"

namespace vyx::host {

using vyx::image::CacheKey;
using vyx::image::ImageLoader;
using vyx::image::ResolvedSource;

// Shared by a load's cancel handle and its job. The mutex guards both fields, because the handle
// may be dropped on one thread while on_fetched runs on another.
struct WaiterRecord {
  std::mutex mutex;
  bool cancelled = false;
  // Empty until on_fetched has chosen the key; a load cancelled before that has no in-flight entry
  // to leave.
  std::optional<CacheKey> decode_key;
};

namespace {

constexpr int kDeliveryPriority = G_PRIORITY_DEFAULT_IDLE;

using SizeResult = Expected<ImageSize, std::string>;
using Delivery = std::variant<ImageResult, SizeResult>;
using Completion = std::function<void(Delivery)>;
// Called on any thread; posts the outcome to the GTK thread.
using CompletionSink = std::function<void(ImageResult)>;

// --- the GTK thread's task maps ---

struct TaskMaps {
  std::unordered_map<uint64_t, Completion> completions;
  std::unordered_map<uint64_t, ImageProgress> progress;
  // Feeds the ids of both maps and is incremented before use, so ids start at 1 and 0 can mean "no
  // progress callback". If two view loads come first, they take ids 1 and 2, then 3 and 4.
  uint64_t counter = 0;
};

// The thread that last called task_maps. The default id equals no running thread, so anything
// posted before the first call goes through an idle source.
std::atomic<std::thread::id> gtk_thread{};

// Call this on the GTK thread only: any other thread would get its own empty maps and would also
// be recorded as the GTK thread.
TaskMaps& task_maps() {
  thread_local TaskMaps maps;
  gtk_thread.store(std::this_thread::get_id());
  return maps;
}

// Runs `fn` on the GTK thread: at once when called there, else from an idle
// source. Workers never take the default context for themselves, even while
// no main loop holds it.
void post_to_gtk(std::function<void()> fn) {
  using Call = GBox<std::function<void()>>;
  gpointer boxed = Call::make(std::move(fn));
  auto run = [](gpointer data) -> gboolean {
    Call::get(data)();
    return G_SOURCE_REMOVE;
  };
  GDestroyNotify free = Call::free;
  if (gtk_thread.load() == std::this_thread::get_id()) {
    // Runs the function directly when this thread owns the default context or can acquire it, so a
    // cached result can reach its completion before the load call returns.
    g_main_context_invoke_full(nullptr, kDeliveryPriority, run, boxed, free);
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, kDeliveryPriority);
  g_source_set_callback(source, run, boxed, free);
  g_source_attach(source, nullptr);
  // The context holds its own reference once the source is attached.
  g_source_unref(source);
}

// Ends a task. A missing completion id means that the task was cancelled or already answered, and
// the outcome is dropped, so a completion runs at most once.
void deliver(uint64_t completion_id, uint64_t progress_id, Delivery outcome) {
  TaskMaps& maps = task_maps();
  maps.progress.erase(progress_id);
  auto found = maps.completions.find(completion_id);
  if (found == maps.completions.end()) return;
  // Taken out of the map before the call, because the completion may start or cancel other loads
  // and so change the map. load_image_view also reads the missing id as "already answered".
  Completion completion = std::move(found->second);
  maps.completions.erase(found);
  completion(std::move(outcome));
}

CompletionSink completion_sink(uint64_t completion_id, uint64_t progress_id) {
  return [completion_id, progress_id](ImageResult result) {
    // Held by pointer so that the lambda, whose captures are const, can still move the result out.
    auto shared = std::make_shared<ImageResult>(std::move(result));
    post_to_gtk([=] { deliver(completion_id, progress_id, std::move(*shared)); });
  };
}

vyx::image::FetchProgress progress_sink(uint64_t progress_id) {
  return [progress_id](uint64_t loaded, uint64_t total) {
    post_to_gtk([=] {
      TaskMaps& maps = task_maps();
      auto found = maps.progress.find(progress_id);
      if (found == maps.progress.end()) return;
      // The copied pointer keeps the function alive if the callback cancels its own task and so
      // erases this entry.
      ImageProgress callback = found->second;
      (*callback)(loaded, total);
    });
  };
}

// --- process-wide loader state ---

struct Waiter {
  CompletionSink sink;
  uint8_t priority_class = 0;
  std::shared_ptr<WaiterRecord> record;
};

// One decode and the loads waiting for it. The entry leaves the table when run_decode collects the
// waiters or when the last waiter cancels, whichever comes first.
struct InFlight {
  std::vector<Waiter> waiters;
  std::shared_ptr<vyx::image::JobToken> decode;
};

struct LoaderState {
  std::mutex sizes_mutex;
  // Own sizes by source key, kept apart from the decoded cache. With a size at hand, start_load
  // can work out the cache key without fetching the bytes.
  std::map<std::string, ImageSize> sizes;
  std::mutex flight_mutex;
  std::map<CacheKey, InFlight> in_flight;
  std::atomic<uint64_t> decodes{0};
};

LoaderState& loader_state() {
  static LoaderState* state = new LoaderState;  // outlives every worker
  return *state;
}

std::optional<ImageSize> known_size(const std::string& key) {
  LoaderState& state = loader_state();
  std::lock_guard lock(state.sizes_mutex);
  auto found = state.sizes.find(key);
  if (found == state.sizes.end()) return std::nullopt;
  return found->second;
}

void remember_size(const std::string& key, const ImageSize& size) {
  LoaderState& state = loader_state();
  std::lock_guard lock(state.sizes_mutex);
  state.sizes.insert_or_assign(key, size);
}

ImageResult from_cache(const vyx::image::DecodedCache::Hit& hit) {
  // The cache stores untyped payloads. The cast relies on run_decode having inserted a
  // DecodedImage, so another payload type must not share this cache.
  auto decoded = std::static_pointer_cast<const DecodedImage>(hit.payload);
  return LoadedImage{decoded->texture, decoded->frames, decoded->size, hit.handle};
}

// Decodes `bytes` for the in-flight entry of `key` and serves its waiters.
void run_decode(CacheKey key, vyx::image::Bytes bytes, DecodeRequest request) {
  LoaderState& state = loader_state();
  // Counts decodes begun, including those that fail later.
  state.decodes.fetch_add(1);
  auto decoded = decode_image(*bytes, request);
  bytes.reset();
  std::vector<Waiter> waiters;
  std::optional<LoadedImage> loaded;
  if (decoded) {
    auto payload = std::make_shared<const DecodedImage>(std::move(*decoded));
    std::vector<std::shared_ptr<const void>> released;
    vyx::image::CacheHandle handle = ImageLoader::shared().cache().insert(key, payload, payload->cost, &released);
    loaded = LoadedImage{payload->texture, payload->frames, payload->size, handle};
    // Textures that have been drawn carry renderer data that only the GTK
    // thread may release.
    if (!released.empty()) {
      auto batch = std::make_shared<std::vector<std::shared_ptr<const void>>>(std::move(released));
      post_to_gtk([batch] { batch->clear(); });
    }
  }
  {
    // The entry may be gone if every waiter cancelled while the decode ran. The result then serves
    // nobody now but has already been handed to the cache.
    std::lock_guard lock(state.flight_mutex);
    auto found = state.in_flight.find(key);
    if (found != state.in_flight.end()) {
      waiters = std::move(found->second.waiters);
      state.in_flight.erase(found);
    }
  }
  // Served after the lock is released. Each waiter gets its own LoadedImage, sharing the same
  // texture and frames, or a copy of the error.
  for (Waiter& waiter : waiters) {
    if (loaded) waiter.sink(*loaded);
    else waiter.sink(std::unexpected(decoded.error()));
  }
}

struct FetchedJob {
  ImageSource source;
  std::string key;
  LoadRequest request;
  CompletionSink sink;
  std::shared_ptr<WaiterRecord> record;
};

void on_fetched(FetchedJob job, vyx::image::FetchResult fetched) {
  if (!fetched) {
    job.sink(std::unexpected(fetched.error()));
    return;
  }
  const vyx::image::Bytes& bytes = *fetched;
  // A remembered size wins, so the header is parsed only for keys that have none yet.
  std::optional<ImageSize> size = known_size(job.key);
  if (!size) {
    size = vyx::image::read_header_size(*bytes);
    if (size) remember_size(job.key, *size);
  }
  // Without a readable header the decode size is 0, and nothing is remembered. Such a source
  // therefore misses the early lookup in start_load and is fetched again, though the lookup below
  // can still find its decode.
  const uint32_t decode_size =
      size ? vyx::image::decode_size(*size, job.source.size, vyx::image::source_scale(job.source), job.request) : 0;
  // The still flag is part of the key, so a still load and an animated one of the same image never
  // share a decode or a cache entry.
  CacheKey key{job.key, decode_size, job.request.still};
  {
    // The check and the noting of the key form one step: a cancellation either came first and ends
    // the job here, or comes later and finds the key.
    std::lock_guard lock(job.record->mutex);
    if (job.record->cancelled) return;
    job.record->decode_key = key;
  }
  ImageLoader& loader = ImageLoader::shared();
  LoaderState& state = loader_state();
  std::optional<vyx::image::DecodedCache::Hit> hit;
  {
    // This is the one place that holds both mutexes, the flight lock first. The cancel handle lets
    // go of the record's mutex before it takes the flight lock, so the two cannot deadlock.
    std::lock_guard lock(state.flight_mutex);
    {
      // A cancellation that came after the key was noted found no entry yet.
      std::lock_guard record_lock(job.record->mutex);
      if (job.record->cancelled) return;
    }
    // Looked up under the flight lock: a decode of the same key stores its
    // result before it leaves the in-flight table, so a load never misses
    // both and decodes the image a second time.
    hit = loader.cache().lookup(key);
    if (!hit) {
      Waiter waiter{std::move(job.sink), job.request.priority_class, job.record};
      auto found = state.in_flight.find(key);
      if (found != state.in_flight.end()) {
        // Joining submits nothing, so the decode keeps the priority class of the load that started
        // it.
        found->second.waiters.push_back(std::move(waiter));
        return;
      }
      state.in_flight[key].waiters.push_back(std::move(waiter));
      DecodeRequest request{size, decode_size, job.request.still};
      // Submitted while the flight lock is held, so run_decode cannot remove the entry before its
      // token is stored. It also means that submit_decode must not run the job inline, since
      // run_decode takes this same lock.
      state.in_flight[key].decode = loader.submit_decode(
          job.request.priority_class, [key, bytes, request] { run_decode(key, bytes, request); });
      return;
    }
  }
  // Called without the flight lock: on the GTK thread a sink may run the completion at once, and
  // that may drop a cancel handle, which needs the lock.
  job.sink(from_cache(*hit));
}

// The start step; returns the cancel handle's record, none on a cache hit.
std::shared_ptr<WaiterRecord> start_load(const ResolvedSource& resolved, const ImageSource& source,
                                         const LoadRequest& request, vyx::image::FetchProgress progress,
                                         CompletionSink sink) {
  std::string key = vyx::image::source_key(resolved);
  ImageLoader& loader = ImageLoader::shared();
  // The cache key contains the decode size, so the cache can be asked only when the image's own
  // size is known.
  if (auto size = known_size(key)) {
    const uint32_t decode_size =
        vyx::image::decode_size(*size, source.size, vyx::image::source_scale(source), request);
    if (auto hit = loader.cache().lookup(CacheKey{key, decode_size, request.still})) {
      sink(from_cache(*hit));
      return nullptr;
    }
  }
  auto record = std::make_shared<WaiterRecord>();
  FetchedJob job{source, std::move(key), request, std::move(sink), record};
  // Nothing here touches the task maps, which lets the size probe call start_load from its fetch
  // callback.
  loader.fetch(resolved, request.priority_class, std::move(progress),
               [job = std::move(job)](vyx::image::FetchResult fetched) mutable {
                 on_fetched(std::move(job), std::move(fetched));
               });
  return record;
}

std::string unsupported(const ImageSource& source) {
  return "unsupported image source `" + (source.uri ? *source.uri : std::string()) + "`";
}

}  // namespace

// Gives up the load's place. It marks the record first and then looks for the entry: if on_fetched
// has not added the waiter yet, it will see the mark under the flight lock; if it has, the waiter
// is removed here.
ImageCancelHandle::~ImageCancelHandle() {
  if (!record_) return;
  std::optional<CacheKey> key;
  {
    std::lock_guard lock(record_->mutex);
    record_->cancelled = true;
    key = record_->decode_key;
  }
  if (!key) return;
  LoaderState& state = loader_state();
  // Declared outside the locked scope, so the decode's token is released only after the flight
  // lock.
  std::shared_ptr<vyx::image::JobToken> released;
  {
    std::lock_guard lock(state.flight_mutex);
    auto found = state.in_flight.find(*key);
    if (found == state.in_flight.end()) return;
    // Matched by record, so other loads of the same image keep waiting and the decode goes on for
    // them.
    std::erase_if(found->second.waiters, [&](const Waiter& w) { return w.record == record_; });
    if (found->second.waiters.empty()) {
      released = std::move(found->second.decode);
      state.in_flight.erase(found);
    }
  }
}

LoaderContext image_loader_context(const Surface& surface) { return LoaderContext{*surface.image_assets.borrow()}; }

std::optional<ImageTask> load_image_view(const Surface& surface, const ImageSource& source, const LoadRequest& request,
                                         ImageProgress progress, ImageCompletion completion) {
  const LoaderContext context = image_loader_context(surface);
  std::optional<ResolvedSource> resolved = vyx::image::resolve_image_source(source, context.assets);
  if (!resolved) {
    completion(std::unexpected(unsupported(source)));
    return std::nullopt;
  }
  TaskMaps& maps = task_maps();
  const uint64_t progress_id = ++maps.counter;
  vyx::image::FetchProgress fetch_progress;
  if (progress) {
    maps.progress.emplace(progress_id, std::move(progress));
    fetch_progress = progress_sink(progress_id);
  }
  const uint64_t completion_id = ++maps.counter;
  maps.completions.emplace(completion_id, [completion = std::move(completion)](Delivery outcome) {
    if (auto* result = std::get_if<ImageResult>(&outcome)) completion(std::move(*result));
  });
  auto record = start_load(*resolved, source, request, std::move(fetch_progress),
                           completion_sink(completion_id, progress_id));
  std::unique_ptr<ImageCancelHandle> cancel;
  if (record) cancel = std::make_unique<ImageCancelHandle>(std::move(record));
  // A cache hit has already run and removed the completion, so there is no task left for the
  // caller to hold.
  if (!task_maps().completions.contains(completion_id)) return std::nullopt;
  return ImageTask{true, std::move(cancel), completion_id, progress_id};
}

void cancel_image_task(ImageTask& task) {
  // Makes a second cancel of the same task do nothing.
  if (!task.registered) return;
  task.registered = false;
  TaskMaps& maps = task_maps();
  // Moved out first: destroying a callback may release views that cancel more tasks.
  auto completion = maps.completions.extract(task.completion_id);
  auto progress = maps.progress.extract(task.progress_id);
}

void run_image_info_command(Surface& surface, const cmd::ImageInfo& command) {
  // Held weakly, so a query does not keep its surface alive; if the surface is gone by then, the
  // reply is dropped.
  std::weak_ptr<Surface> weak = surface.weak_from_this();
  const double id = command.id;
  auto reply = [weak, id](const SizeResult& outcome) {
    auto live = weak.lock();
    if (!live) return;
    vyx::ValueObject payload{{"id", id}};
    if (outcome) {
      auto [w, h] = vyx::image::whole_size(*outcome);
      payload.emplace_back("width", w);
      payload.emplace_back("height", h);
    } else {
      payload.emplace_back("error", outcome.error());
    }
    emit_view_event(*live, 1, uint32_t(vyx::ViewEventKind::ImageInfo), vyx::Value(std::move(payload)));
  };
  ImageSource source;
  source.uri = std::make_shared<const std::string>(command.uri);
  std::optional<ResolvedSource> resolved = vyx::image::resolve_image_source(source, image_loader_context(surface).assets);
  if (!resolved) {
    reply(std::unexpected(unsupported(source)));
    return;
  }
  TaskMaps& maps = task_maps();
  const uint64_t completion_id = ++maps.counter;
  maps.completions.emplace(completion_id, [reply](Delivery outcome) {
    if (auto* size = std::get_if<SizeResult>(&outcome)) reply(*size);
  });
  auto post_size = [completion_id](SizeResult size) {
    // Progress id 0 matches no entry, since this query registers no progress callback.
    post_to_gtk([completion_id, size = std::move(size)] { deliver(completion_id, 0, size); });
  };
  LoadRequest probe{0, 0, 1.0f, vyx::image::kFitNone, true, vyx::image::kClassSizeProbe};
  ImageLoader::shared().fetch(
      *resolved, vyx::image::kClassSizeProbe, {},
      [resolved = *resolved, source, probe, post_size](vyx::image::FetchResult fetched) {
        if (!fetched) {
          post_size(std::unexpected(fetched.error()));
          return;
        }
        if (auto size = vyx::image::read_header_size(**fetched)) {
          remember_size(vyx::image::source_key(resolved), *size);
          post_size(*size);
          return;
        }
        // No readable header: a full decode tells the size. The probe is
        // never cancelled, so its waiter record needs no handle.
        start_load(resolved, source, probe, {}, [post_size](ImageResult result) {
          if (result) post_size(result->size);
          else post_size(std::unexpected(result.error()));
        });
      });
}

// Counts table entries, not loads: ten views waiting for the same key count as one.
std::size_t image_decodes_in_flight() {
  LoaderState& state = loader_state();
  std::lock_guard lock(state.flight_mutex);
  return state.in_flight.size();
}

uint64_t image_decodes_started() { return loader_state().decodes.load(); }

}  // namespace vyx::host
