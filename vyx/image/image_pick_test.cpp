/*
 * Tests the preparation of picked images with a fake codec whose files are a real signature plus a
 * few numbers, so each result can be compared as text. A fixture writes those files to a temporary
 * directory and removes it afterwards. Most cases call the preparation directly; the last goes
 * through the worker and reads the event from a mailbox.
 */
#include "vyx/image/image_pick.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vyx {
namespace {

// Files are a real signature followed by "width height alpha"; encoding
// writes "<type> <width>x<height> q<quality>".
class FakeCodec : public PickCodec {
 public:
  std::optional<PickPixels> decode(std::string_view bytes) override {
    std::string type = sniff_image_type(bytes);
    if (type.empty()) return std::nullopt;
    // The numbers start after the "|", which keeps the signature apart from them. An empty file
    // has already been refused for lack of a type.
    std::istringstream in(std::string(bytes.substr(bytes.find('|') + 1)));
    uint32_t w = 0, h = 0, alpha = 255;
    if (!(in >> w >> h >> alpha)) return std::nullopt;
    PickPixels p{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 255)};
    // One translucent pixel is enough to make the whole image count as translucent.
    p.rgba[3] = static_cast<uint8_t>(alpha);
    return p;
  }
  PickPixels scale(const PickPixels& p, uint32_t w, uint32_t h) override {
    PickPixels out{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 255)};
    // Carries the first pixel's alpha over, so that scaling does not change the choice between PNG
    // and JPEG.
    out.rgba[3] = p.rgba[3];
    return out;
  }
  std::optional<std::string> encode(const PickPixels& p, std::string_view type, float quality) override {
    // The quality is written as a whole percentage: 0.5 gives "q50".
    return std::string(type) + " " + std::to_string(p.width) + "x" + std::to_string(p.height) + " q" +
           std::to_string(static_cast<int>(quality * 100));
  }
};

// The directory name holds the process id and the test's name, so tests running at the same time
// do not touch each other's files.
class ImagePick : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("image_pick_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
  FakeCodec codec_;
};

const std::string kPng = "\x89PNG\r\n\x1a\n|";
const std::string kJpeg = "\xff\xd8\xff|";

TEST(FitWithin, KeepsTheAspectRatioOnTheLongerSide) {
  struct Case {
    uint32_t w, h, max, ew, eh;
  };
  // Covers both orientations, an image that already fits, 0 for no limit, and a side that would
  // round to 0: 5000x1 within 100 keeps a height of 1.
  for (const Case& c : std::vector<Case>{{4000, 3000, 1000, 1000, 750},
                                         {3000, 4000, 1000, 750, 1000},
                                         {800, 600, 1000, 800, 600},
                                         {800, 600, 0, 800, 600},
                                         {5000, 1, 100, 100, 1}}) {
    EXPECT_EQ(fit_within(c.w, c.h, c.max), (std::pair{c.ew, c.eh})) << c.w << "x" << c.h << " in " << c.max;
  }
}

TEST_F(ImagePick, ReencodesFitsAndHonoursTheLimit) {
  std::vector<std::string> paths = {
      file("missing-is-skipped.png", ""),  // empty: no image
      file("big.jpg", kJpeg + "2000 1000 255"),
      file("clear.png", kPng + "10 10 0"),
      file("third.png", kPng + "10 10 255"),
  };
  // A path with no file behind it goes first, which moves the others up by one: big.jpg is now
  // paths[2].
  paths.insert(paths.begin(), (dir_ / "absent.png").string());
  // The two files that fail do not count towards the limit of 2, so big.jpg and clear.png are
  // prepared and third.png is not reached.
  PickRequest request{.max_dimension = 500, .quality = 0.5f, .limit = 2, .format = PickFormat::Compatible};
  std::vector<PreparedImage> images = prepare_picked_images(paths, request, codec_);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].path, paths[2]);
  EXPECT_EQ(images[0].mime_type, "image/jpeg");
  EXPECT_EQ(images[0].bytes, "image/jpeg 500x250 q50");
  // Transparency keeps PNG, even without resizing.
  EXPECT_EQ(images[1].bytes, "image/png 10x10 q50");

  // A limit below 2 means one image.
  request.limit = 0;
  EXPECT_EQ(prepare_picked_images(paths, request, codec_).size(), 1u);
}

TEST_F(ImagePick, CurrentFormatsKeepAFileThatFits) {
  std::string fits = file("a.png", kPng + "10 10 255");
  std::string large = file("b.png", kPng + "900 900 255");
  PickRequest request{.max_dimension = 100, .quality = 1, .limit = 5, .format = PickFormat::Current};
  std::vector<PreparedImage> images = prepare_picked_images({fits, large}, request, codec_);
  ASSERT_EQ(images.size(), 2u);
  // The file fits within 100, so its own bytes come back rather than the fake codec's text.
  EXPECT_EQ(images[0].bytes, kPng + "10 10 255");
  EXPECT_EQ(images[0].mime_type, "image/png");
  // Scaling forces a new encoding, and since the image is opaque the PNG comes back as JPEG.
  EXPECT_EQ(images[1].bytes, "image/jpeg 100x100 q100");
}

TEST_F(ImagePick, WorkerAnswersOnPickAtNodeOne) {
  auto mailbox = std::make_shared<Mailbox>();
  std::string path = file("a.png", kPng + "3 1 255");
  run_image_pick(9, {path}, PickRequest{}, std::make_shared<FakeCodec>(), EngineSender(mailbox));
  // The answer comes from the worker's thread, so the test has to wait for it.
  std::vector<MailboxItem> items = mailbox->wait_all();
  ASSERT_EQ(items.size(), 1u);
  auto* event = std::get<EngineMessage>(items[0]).get<msg::ViewEvent>();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->node, 1u);
  EXPECT_EQ(event->kind, 63u);
  const Value* list = event->value.field("images");
  ASSERT_TRUE(list && list->as_list() && list->as_list()->size() == 1);
  const Value& image = list->as_list()->front();
  EXPECT_EQ(*event->value.field("id"), Value(9.0));
  // "image/jpeg 3x1 q90" in base64.
  EXPECT_EQ(*image.field("uri"), Value("data:image/jpeg;base64,aW1hZ2UvanBlZyAzeDEgcTkw"));
  EXPECT_EQ(*image.field("width"), Value(3.0));
}

}  // namespace
}  // namespace vyx
