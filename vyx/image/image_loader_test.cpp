/*
 * Checks the parts of image loading one at a time: the choice of a decode size, the resolving of
 * sources and their keys, the sizes read from file headers, the worker pool, the decoded-image
 * cache and HTTP fetching. The size, source and header tests compare results with literal inputs,
 * some built byte by byte by small helpers. The pool tests hold jobs at a gate, so that the queue
 * order and thread counts they expect do not depend on timing. The HTTP test talks to a server it
 * starts itself.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vyx/testing/local_http_server.hpp"
#include "vyx/image/decode_size.hpp"
#include "vyx/image/decoded_cache.hpp"
#include "vyx/image/header_size.hpp"
#include "vyx/image/http_fetch.hpp"
#include "vyx/image/image_loader.hpp"
#include "vyx/image/image_source.hpp"
#include "vyx/image/worker_pool.hpp"

namespace vyx::image {
namespace {

// Fields of the request not set here keep their defaults.
LoadRequest frame(float w, float h, float scale, uint8_t fit) {
  LoadRequest r;
  r.frame_width = w;
  r.frame_height = h;
  r.scale = scale;
  r.fit = fit;
  return r;
}

TEST(DecodeSize, LadderValues) {
  // Each rung is about the square root of two times the one before, rounded, so a decoded bitmap
  // is at most about 1.5 times larger per side than needed once past the smallest rungs.
  const uint32_t expected[] = {1, 2, 3, 4, 6, 8, 11, 16, 23, 32, 45, 64, 91, 128, 181, 256, 362, 512, 724, 1024,
                               1448, 2048, 2896, 4096, 5793, 8192};
  uint32_t previous = 0;
  for (uint32_t value : expected) {
    // The smallest size above the previous rung must climb to this one, and the rung must map to
    // itself. After 64, for example, both 65 and 91 give 91.
    EXPECT_EQ(ladder_size(previous + 1), value);
    EXPECT_EQ(ladder_size(value), value);
    previous = value;
  }
}

TEST(DecodeSize, BitmapsFollowFitFrameAndScale) {
  struct Case {
    PixelSize image;
    LoadRequest request;
    uint32_t expected;
  };
  // The expected value is the drawn longer side in device pixels, raised to a rung and capped at
  // the image. In the first case 100 points at scale 2 need 200 pixels, so 256. Fill squeezes
  // 3000x1000 into 100x100, but the height alone needs a tenth of the image, which makes the width
  // 300 and the rung 362.
  const Case cases[] = {
      {{1000, 500}, frame(100, 100, 2, kFitContain), 256},
      {{1000, 500}, frame(0, 0, 2, kFitContain), 1000},     // not laid out: full size
      {{4000, 4000}, frame(100, 100, 1, kFitCover), 128},
      {{4000, 4000}, frame(120, 100, 1, kFitCover), 128},
      {{4000, 4000}, frame(200, 100, 1, kFitCover), 256},
      {{4000, 4000}, frame(40, 40, 1, kFitCover), 45},
      {{4000, 4000}, frame(100, 0, 1, kFitCover), 128},     // only a width
      {{4000, 4000}, frame(0, 50, 1, kFitCover), 64},       // only a height
      {{300, 200}, frame(1000, 1000, 2, kFitCover), 300},   // never above the image
      {{300, 200}, frame(50, 50, 1, kFitNone), 300},        // none draws at its own size
      {{3000, 1000}, frame(100, 100, 1, kFitScaleDown), 128},
      {{3000, 1000}, frame(100, 100, 1, kFitFill), 362},
      {{4000, 4000}, frame(0.01f, 0.01f, 1, kFitCover), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_size(c.image, std::nullopt, 1.0, c.request), c.expected)
        << c.image.width << "x" << c.image.height << " in " << c.request.frame_width << "x" << c.request.frame_height;
  }
}

TEST(DecodeSize, SourceScaleAndExplicitSizeChangeTheContentSize) {
  ImageSource source;
  source.uri = std::make_shared<const std::string>("/img/photo@2x.png");
  EXPECT_EQ(source_scale(source), 2.0);
  // 400 px at @2x are 200 points: contain in 100 points at scale 1 draws 100.
  EXPECT_EQ(decode_size(PixelSize{400, 400}, std::nullopt, 2.0, frame(100, 100, 1, kFitContain)), 128);
  // Drawn at its own size the image needs 400 pixels; the rung would be 512, but the image has no
  // more than 400.
  EXPECT_EQ(decode_size(PixelSize{400, 400}, std::nullopt, 1.0, frame(100, 100, 1, kFitNone)), 400);
  // At a source scale of 2 the same image measures 200 points, and 200 goes up to 256.
  EXPECT_EQ(decode_size(PixelSize{400, 400}, std::nullopt, 2.0, frame(100, 100, 1, kFitNone)), 256);
  // An explicit size stands for the content size.
  EXPECT_EQ(decode_size(PixelSize{4000, 4000}, std::pair{50.f, 50.f}, 1.0, frame(100, 100, 1, kFitNone)), 64);

  for (auto [uri, scale] : std::vector<std::pair<const char*, double>>{
           {"a@3x.png", 3}, {"/x/a@1.5x.jpg", 1.5}, {"/x/a@2x", 2}, {"https://h/p/a@2x.png?v=1", 2},
           {"/x/a@0x.png", 1}, {"/x/a@-2x.png", 1}, {"/x/a2x.png", 1}, {"/x/a@2x.b.png", 1},
           {"data:image/png;name=a@2x.png,", 1}}) {
    source.uri = std::make_shared<const std::string>(uri);
    EXPECT_EQ(source_scale(source), scale) << uri;
  }
}

// A vector image has no pixel count to cap it, so 24 points may be decoded at 128 for a 100-point
// frame. The ends of the ladder are the limits: 9000 comes down to 8192 and 0.2 goes up to 1.
TEST(DecodeSize, VectorImagesStayBetweenOneAnd8192) {
  EXPECT_EQ(decode_size(PointSize{24, 24}, std::nullopt, 1, frame(0, 0, 2, kFitContain)), 64);  // 48 → 64
  EXPECT_EQ(decode_size(PointSize{24, 24}, std::nullopt, 1, frame(100, 100, 1, kFitContain)), 128);
  EXPECT_EQ(decode_size(PointSize{24, 24}, std::nullopt, 1, frame(9000, 9000, 1, kFitContain)), 8192);
  EXPECT_EQ(decode_size(PointSize{24, 24}, std::nullopt, 1, frame(5000, 5000, 1, kFitContain)), 5793);
  EXPECT_EQ(decode_size(PointSize{0.2f, 0.2f}, std::nullopt, 1, frame(0, 0, 1, kFitContain)), 1);
}

TEST(ImageSource, ResolvesTheSixFormsAndRefusesTheRest) {
  // Without a second argument there is no asset location, which is itself a reason to refuse an
  // asset URI.
  auto resolve = [](const char* uri, std::optional<AssetLocation> assets = std::nullopt) {
    ImageSource s;
    s.uri = std::make_shared<const std::string>(uri);
    return resolve_image_source(s, assets);
  };
  // Each text fails for its own reason: a relative path, an unsupported scheme, an asset with no
  // location given, a remote file host, a file URL without an absolute path, and no text at all.
  for (const char* bad : {"icon.png", "ftp://h/a.png", "asset:/a.png", "file://remote/a.png", "file:a.png", ""}) {
    EXPECT_FALSE(resolve(bad)) << bad;
  }
  auto dir = AssetLocation{AssetDirectory{"/opt/app/assets"}};
  // The trailing slash here and the extra slashes in the URI must still join into a path with
  // single slashes.
  auto slash_dir = AssetLocation{AssetDirectory{"/opt/app/assets/"}};
  EXPECT_EQ(resolve("asset:/icons/a.png", dir)->location, "/opt/app/assets/icons/a.png");
  EXPECT_EQ(resolve("asset:///icons/a.png", slash_dir)->location, "/opt/app/assets/icons/a.png");
  EXPECT_FALSE(resolve("asset:/../secret.png", dir));
  // With a base address the asset becomes a web source, so it is fetched over HTTP rather than
  // read from disk.
  auto web = resolve("asset:/a.png", AssetLocation{AssetBaseAddress{"https://cdn.example/app"}});
  ASSERT_TRUE(web);
  EXPECT_EQ(web->kind, ResolvedSource::Kind::Http);
  EXPECT_EQ(web->location, "https://cdn.example/app/a.png");

  EXPECT_EQ(resolve("file:///tmp/a%20b.png")->location, "/tmp/a b.png");
  EXPECT_EQ(resolve("file://localhost/tmp/a.png")->location, "/tmp/a.png");
  // The escape decodes to a NUL, which a path may not contain.
  EXPECT_FALSE(resolve("file:///tmp/a%00.png"));
  // A plain path and its file URL must give the same key, or one file would be known under two.
  EXPECT_EQ(source_key(*resolve("/tmp/a.png")), "file:///tmp/a.png");
  EXPECT_EQ(source_key(*resolve("file:///tmp/a.png")), "file:///tmp/a.png");
  EXPECT_EQ(source_key(*resolve("data:image/svg+xml,<svg/>")), "data:image/svg+xml,<svg/>");
  EXPECT_EQ(resolve("http://h/a.png")->kind, ResolvedSource::Kind::Http);

  // Inside this test the local type hides the namespace's Bytes alias.
  struct Bytes final : ImageData {
    std::vector<uint8_t> bytes() const override { return {1, 2, 3}; }
  };
  ImageSource a, b;
  a.data = std::make_shared<Bytes>();
  b.data = std::make_shared<Bytes>();
  // Both objects hold the same bytes, yet their keys differ, because the key comes from the
  // object's serial number and not from its content.
  EXPECT_NE(source_key(*resolve_image_source(a, std::nullopt)), source_key(*resolve_image_source(b, std::nullopt)));
  EXPECT_EQ(*read_source(*resolve_image_source(a, std::nullopt), {}).value(), (std::vector<uint8_t>{1, 2, 3}));
}

// --- header sizes ---

using namespace std::literals;

// Takes a view, so literals with the sv suffix keep the NUL bytes inside them; a plain literal
// would end at the first one.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Builds the signature and the start of the IHDR chunk: its length of 13, its type, then width and
// height, most significant byte first. The last five bytes are bit depth 8, colour type 6 (RGBA),
// compression, filter and interlace. No checksum follows.
std::vector<uint8_t> png_header(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {w, h}) {
    for (int shift : {24, 16, 8, 0}) b.push_back(uint8_t(v >> shift));
  }
  b.insert(b.end(), {8, 6, 0, 0, 0});
  return b;
}

std::vector<uint8_t> gzip(std::string_view text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // One deflate call has to finish the stream, so the buffer leaves 128 bytes over the text for
  // the wrapper and for short input that does not shrink.
  std::vector<uint8_t> out(text.size() + 128);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  // What zlib left unused is cut off, so the result ends with the gzip trailer.
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

TEST(HeaderSize, ReadsBitmapHeaders) {
  EXPECT_EQ(read_header_size(png_header(640, 480)), ImageSize(PixelSize{640, 480}));
  // An APP0 segment of length 16 comes first and must be skipped to reach the progressive frame
  // header 0xFFC2. There the height stands before the width: 0x012C is 300 and 0x0258 is 600.
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
                                     0xFF, 0xC2, 0, 17, 8, 0x01, 0x2C, 0x02, 0x58, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  EXPECT_EQ(read_header_size(jpeg), ImageSize(PixelSize{600, 300}));
  // GIF stores its sizes low byte first: 0x0320 is 800 and 0x0258 is 600.
  EXPECT_EQ(read_header_size(bytes_of("GIF89a\x20\x03\x58\x02\x00\x00\x00"sv)), ImageSize(PixelSize{800, 600}));

  std::vector<uint8_t> vp8x = bytes_of("RIFF\0\0\0\0WEBPVP8X"sv);
  // This layout stores each side less one in three bytes, low byte first: 0x031F is 799, so the
  // width is 800.
  vp8x.insert(vp8x.end(), {10, 0, 0, 0, 0x02, 0, 0, 0, 0x1F, 0x03, 0, 0x57, 0x02, 0});  // 800 x 600
  vp8x.resize(40, 0);
  EXPECT_EQ(read_header_size(vp8x), ImageSize(PixelSize{800, 600}));
  std::vector<uint8_t> vp8l = bytes_of("RIFF\0\0\0\0WEBPVP8L"sv);
  // The lossless layout packs both sides, each less one, into 14 bits: 99 in the low bits and 49
  // above them. The four bytes go out low byte first after the 0x2f signature.
  const uint32_t bits = (100 - 1) | (50 - 1) << 14;
  vp8l.insert(vp8l.end(), {5, 0, 0, 0, 0x2f, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)});
  vp8l.resize(40, 0);
  EXPECT_EQ(read_header_size(vp8l), ImageSize(PixelSize{100, 50}));

  // These are a GIF that ends before its size, a PNG of zero width, a JPEG whose scan starts
  // before any frame header, and plain text.
  for (auto bad : {bytes_of("GIF89a"), png_header(0, 5), bytes_of("\xFF\xD8\xFF\xDA\0\2"sv), bytes_of("hello")}) {
    EXPECT_FALSE(read_header_size(bad));
  }
}

TEST(HeaderSize, ReadsSvgSizesInPoints) {
  struct Case {
    const char* text;
    std::optional<PointSize> size;
  };
  // Units are turned into 96 per inch: 1in is 96 and 30pt is 40. A missing side follows the
  // viewBox ratio, so width 200 with 100 by 50 gives height 100, and percentages leave the viewBox
  // size. A stroke-width is not a width, and the svg element must be the root.
  const Case cases[] = {
      {"<svg xmlns='http://www.w3.org/2000/svg' width='24' height='16'/>", PointSize{24, 16}},
      {"<?xml version='1.0'?>\n<!-- c -->\n<!DOCTYPE svg>\n<svg height=\"30pt\" width=\"1in\"></svg>", PointSize{96, 40}},
      {"<svg viewBox='0 0 100 50'/>", PointSize{100, 50}},
      {"<svg width='200' viewBox='0,0,100,50'/>", PointSize{200, 100}},
      {"<svg width='100%' height='100%' viewBox='0 0 8 4'/>", PointSize{8, 4}},
      {"<svg stroke-width='3' height='5'/>", std::nullopt},
      {"<html><svg width='1' height='1'/></html>", std::nullopt},
  };
  for (const Case& c : cases) {
    auto size = read_header_size(bytes_of(c.text));
    if (c.size) EXPECT_EQ(size, ImageSize(*c.size)) << c.text;
    else EXPECT_FALSE(size) << c.text;
  }
  // A gzip-compressed SVG must be unpacked before its root element can be read.
  EXPECT_EQ(read_header_size(gzip("<svg width='12' height='34'/>")), ImageSize(PointSize{12, 34}));
  // A UTF-8 byte order mark may precede the root element.
  EXPECT_TRUE(is_svg_document(bytes_of("\xEF\xBB\xBF<svg/>")));
}

// --- workers and cache ---

TEST(WorkerPool, ServesHigherClassesFirstInSubmissionOrder) {
  // With one worker the jobs run one at a time, so the recorded order is the order in which the
  // queue serves them.
  WorkerPool pool("test-pool", 1);
  std::latch started(1);
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  std::mutex order_mutex;
  std::vector<std::string> order;
  // Counts the six recorded jobs; the withdrawn one must not run and is not among them.
  std::latch all_done(6);
  pool.post(0, [&] {
    started.count_down();
    std::unique_lock lock(gate_mutex);
    gate.wait(lock, [&] { return open; });
  });
  // The worker must be inside the gate job before anything else is queued, or it could take a
  // later job first and change the order.
  started.wait();
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(order_mutex);
      order.push_back(name);
      all_done.count_down();
    };
  };
  pool.post(0, record("probe-a"));
  pool.post(1, record("canvas"));
  pool.post(2, record("view-a"));
  auto withdrawn = pool.submit(2, [&] { order.push_back("withdrawn"); });
  // Dropping the token while the worker is still held withdraws the job before it can start.
  withdrawn.reset();
  // The token is kept until the end, since dropping it would withdraw this job too.
  auto kept = pool.submit(2, record("view-b"));
  pool.post(0, record("probe-b"));
  // A class of 7 gets no rank above 2: this job comes after the two views queued before it.
  pool.post(7, record("view-c"));
  {
    // Setting the flag under the mutex means the waiting job cannot miss the change between
    // testing it and going to sleep.
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate.notify_all();
  all_done.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"view-a", "view-b", "view-c", "canvas", "probe-a", "probe-b"}));
}

// Threads start as jobs wait for them, up to the pool's size: a program that
// loads no image holds none.
TEST(WorkerPool, StartsThreadsOnlyForJobsThatWaitAndNeverMoreThanItsSize) {
  WorkerPool pool("test-pool", 3);
  EXPECT_EQ(pool.thread_count(), 0u);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int done = 0;
  bool open = false;
  // Five jobs for three threads: two must stay queued until the gate opens.
  for (int i = 0; i < 5; ++i) {
    pool.post(0, [&] {
      std::unique_lock lock(mutex);
      ++running;
      // The jobs and the test wait on the same variable for different conditions, so every change
      // wakes all of them.
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      ++done;
      changed.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running == 3; });  // three jobs hold three threads
  }
  EXPECT_EQ(pool.thread_count(), 3u);
  {
    std::unique_lock lock(mutex);
    open = true;
    changed.notify_all();
    changed.wait(lock, [&] { return done == 5; });
  }
  // The two queued jobs ran on the threads already there, so the count has not grown.
  EXPECT_EQ(pool.thread_count(), 3u);
}

TEST(DecodedCache, EvictsLeastRecentEntriesThatNoHandleShows) {
  DecodedCache cache(100);
  auto payload = [](int v) { return std::make_shared<const int>(v); };
  // The handle is kept, so a counts as shown; the handles of the inserts below are dropped at
  // once.
  CacheHandle shown = cache.insert({"a", 10, false}, payload(1), 60);
  cache.insert({"b", 10, false}, payload(2), 20);
  cache.insert({"c", 10, false}, payload(3), 10);
  ASSERT_TRUE(cache.lookup({"b", 10, false}));  // b is now more recent than c
  cache.insert({"d", 10, false}, payload(4), 20);  // 110 > 100: c goes, a is held
  EXPECT_TRUE(cache.lookup({"b", 10, false}));
  EXPECT_FALSE(cache.lookup({"c", 10, false}));
  EXPECT_FALSE(cache.lookup({"a", 10, true}));  // another key altogether
  EXPECT_EQ(cache.total_cost(), 100u);
  // Releasing the handle evicts nothing that is checked here; the next insert does. It brings the
  // cost to 101, a goes with its 60, and b, d and e leave 20 + 20 + 1 = 41.
  shown = {};
  cache.insert({"e", 10, false}, payload(5), 1);  // a is the least recent now that nothing shows it
  EXPECT_FALSE(cache.lookup({"a", 10, false}));
  EXPECT_EQ(cache.total_cost(), 41u);
}

// --- HTTP ---

TEST(HttpFetch, FetchesWithProgressAndReportsFailures) {
  vyx::testing::LocalHttpServer server;
  const std::string body(100000, 'x');
  server.set("/big.png", {200, body, true});
  server.set("/unsized.png", {200, "abc", false});
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  auto fetched = http_fetch(server.url("/big.png"), [&](uint64_t loaded, uint64_t total) {
    reports.emplace_back(loaded, total);
  });
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->size(), body.size());
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (std::pair<uint64_t, uint64_t>{100000, 100000}));

  // Cleared so that the last report below belongs to the second fetch.
  reports.clear();
  auto unsized = http_fetch(server.url("/unsized.png"), [&](uint64_t l, uint64_t t) { reports.emplace_back(l, t); });
  ASSERT_TRUE(unsized);
  // A total of 0 tells the callback that the length is unknown.
  EXPECT_EQ(reports.back(), (std::pair<uint64_t, uint64_t>{3, 0}));

  // An empty progress function is allowed. The server answered, but a 404 still counts as a
  // failure, and its message carries the status.
  auto missing = http_fetch(server.url("/none.png"), {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
  auto too_big = http_fetch(server.url("/big.png"), {}, HttpLimits{.max_bytes = 1000});
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().find("larger than 1000"), std::string::npos) << too_big.error();
}

}  // namespace
}  // namespace vyx::image
