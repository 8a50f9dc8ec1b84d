/*
 * Tests application fonts stored as files in a cache directory, and the conversion of CSS and
 * desktop font names into Pango families, weights and descriptions. The storage tests register raw
 * font bytes through a text context, then look at the outcome from outside: the files in the
 * directory, their bytes, and the app font list. Tests run in one process share that directory, so
 * they follow the path of one file or compare before and after instead of expecting an empty
 * start. The conversion tests need no context.
 */
#include "host/text/fonts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "host/text/font_file.hpp"
#include "tests/support/text_fixture.hpp"
#include "vyx/style/style.hpp"

namespace vyx::host::testing {
namespace {

// The error_code overload turns a directory that cannot be opened into an empty list instead of an
// exception. Sorting matters because directory order is unspecified, and callers compare two
// listings with ==.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t times_listed(const std::string& path) {
  auto list = app_font_list();
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), path));
}

TEST(AppFontsTest, SameBytesTwiceStoreOneFileListedOnce) {
  const auto bytes = read_bytes(kDejaVuSans);
  auto context = create_text_context("sans-serif");
  ASSERT_TRUE(context->register_app_font(bytes).has_value());
  ASSERT_TRUE(context->register_app_font(bytes).has_value());
  const std::filesystem::path dir = test_cache_dir() / "vyx" / "fonts";
  const std::filesystem::path file = dir / font_cache_file_name(bytes);
  EXPECT_EQ(app_font_dir(), dir);
  const auto files = files_in(dir);
  EXPECT_EQ(std::count(files.begin(), files.end(), file), 1);
  EXPECT_EQ(file.filename().string().size(), 20u);
  EXPECT_EQ(times_listed(file.string()), 1u);
  EXPECT_EQ(read_bytes(file.string()), bytes);
}

TEST(AppFontsTest, BytesThatAreNoFontChangeNothing) {
  auto context = create_text_context("sans-serif");
  const auto before_list = app_font_list();
  const auto before_files = files_in(test_cache_dir() / "vyx" / "fonts");
  std::vector<uint8_t> random(2048);
  // A fixed pattern despite the name: it starts 7, 138, 13, 144 as each value wraps at 256, so the
  // bytes and the expected "unknown magic" are the same on every run.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = uint8_t(i * 131 + 7);
  auto result = context->register_app_font(random);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "unknown magic");
  EXPECT_EQ(app_font_list(), before_list);
  EXPECT_EQ(files_in(test_cache_dir() / "vyx" / "fonts"), before_files);
}

TEST(AppFontsTest, AShortStoredFileIsWrittenAgain) {
  const auto bytes = read_bytes(kDejaVuSansBold);
  const std::filesystem::path file = app_font_dir() / font_cache_file_name(bytes);
  std::filesystem::create_directories(file.parent_path());
  {
    // The inner scope closes the stream, so the 1000 bytes are on disk before registration looks
    // at the file. A file of the right name but the wrong length must not count as already stored.
    std::ofstream cut(file, std::ios::binary);
    cut.write(reinterpret_cast<const char*>(bytes.data()), 1000);
  }
  auto context = create_text_context("sans-serif");
  ASSERT_TRUE(context->register_app_font(bytes).has_value());
  EXPECT_EQ(read_bytes(file.string()), bytes);
}

TEST(AppFontsTest, ConcurrentWritersOfOneFontLeaveItWhole) {
  const auto bytes = read_bytes(kDejaVuSans);
  const std::filesystem::path file = app_font_dir() / font_cache_file_name(bytes);
  // Clears what an earlier test may have stored, so that the four threads start without the file.
  // Removing a missing path is not an error.
  std::filesystem::remove(file);
  std::vector<std::thread> threads;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto context = create_text_context("sans-serif");
      // The threads only count successes in an atomic, and the expectations run after the joins,
      // when no writer is left.
      if (context->register_app_font(bytes)) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(read_bytes(file.string()), bytes);
  for (const auto& f : files_in(app_font_dir())) EXPECT_NE(f.extension(), ".tmp") << f;
}

TEST(AppFontsTest, AListedFileThatWentAwayDoesNotBlockTheOthers) {
  const auto sans = read_bytes(kDejaVuSans);
  const auto bold = read_bytes(kDejaVuSansBold);
  auto context = create_text_context("sans-serif");
  ASSERT_TRUE(context->register_app_font(sans).has_value());
  const std::filesystem::path sans_file = app_font_dir() / font_cache_file_name(sans);
  std::filesystem::remove(sans_file);
  auto result = context->register_app_font(bold);
  // The streamed error() is evaluated only when the expectation fails, so it is not read from a
  // result that holds a value.
  EXPECT_TRUE(result.has_value()) << result.error();
  // Registering the bytes again stores the file again.
  ASSERT_TRUE(context->register_app_font(sans).has_value());
  EXPECT_EQ(read_bytes(sans_file.string()), sans);
}

TEST(AppFontsTest, AnUnwritableCacheDirectoryIsAStoreError) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  const std::filesystem::path dir = app_font_dir();
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // A font that no other test here registers, so none of them can have left its file behind and
  // registering it has to write.
  std::vector<uint8_t> bytes = read_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  auto result = create_text_context("sans-serif")->register_app_font(bytes);
  // Restored before the assertions, because a failing ASSERT returns at once and would leave the
  // directory read-only for the tests after it.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "cannot store font: Permission denied");
}

// Quoting does not stop a generic name from being mapped, but matching is case-sensitive: "Serif"
// stays as written. A quoted name with a comma inside is dropped, since Pango separates families
// by commas. A list without any usable name becomes the default, "Desk" here.
TEST(FontDescriptionTest, FamilyLists) {
  struct Case {
    const char* css;
    const char* pango;
  } cases[] = {
      {"serif", "serif"},
      {"\"serif\"", "serif"},
      {"ui-monospace, Fira Code", "monospace,Fira Code"},
      {"Inter, system-ui", "Inter,Desk"},
      {"'Source Sans 3', monospace", "Source Sans 3,monospace"},
      {"  \"  Spaced Name \"  , ui-serif", "Spaced Name,serif"},
      {"\"Comma, Inside\", sans-serif", "Desk"},
      {"'Unclosed", "Unclosed"},
      {"-apple-system, BlinkMacSystemFont, ui-rounded", "Desk,Desk,Desk"},
      {"Serif", "Serif"},
      {" , ,  ", "Desk"},
  };
  for (const auto& c : cases) EXPECT_EQ(pango_family_list(c.css, "Desk"), c.pango) << c.css;
}

// Halves round up and the result is clamped to 100 to 900: 149 gives 100, 150 gives 200, while 0
// is raised to 100 and 1000 lowered to 900.
TEST(FontDescriptionTest, WeightsRoundToHundredsWithinRange) {
  const std::pair<uint16_t, int> cases[] = {{0, 100},   {149, 100}, {150, 200}, {349, 300}, {350, 400},
                                             {400, 400}, {849, 800}, {850, 900}, {1000, 900}};
  for (auto [css, pango] : cases) EXPECT_EQ(rounded_font_weight(css), pango) << css;
}

TEST(FontDescriptionTest, StyleBecomesDescription) {
  TextStyleRun style;
  style.has_family = 1;
  style.family = intern_font_family("Inter, system-ui");
  style.weight = 650;
  style.italic = 1;
  style.font_size = 13.5f;
  PangoFontDescription* d = font_description_for_style(style, "DejaVu Sans");
  EXPECT_STREQ(pango_font_description_get_family(d), "Inter,DejaVu Sans");
  EXPECT_EQ(pango_font_description_get_weight(d), PANGO_WEIGHT_BOLD);
  EXPECT_EQ(pango_font_description_get_style(d), PANGO_STYLE_ITALIC);
  EXPECT_TRUE(pango_font_description_get_size_is_absolute(d));
  // Absolute sizes are in Pango units, 1024 to the pixel: 13.5 × 1024 = 13824. The weight above
  // went from 650 up to 700, which is Pango's bold.
  EXPECT_EQ(pango_font_description_get_size(d), 13824);
  pango_font_description_free(d);

  PangoFontDescription* plain = font_description_for_style(TextStyleRun{}, "DejaVu Sans");
  EXPECT_STREQ(pango_font_description_get_family(plain), "DejaVu Sans");
  EXPECT_EQ(pango_font_description_get_style(plain), PANGO_STYLE_NORMAL);
  pango_font_description_free(plain);
}

// No token means the name stands for the default font, which the caller has to supply. Unlike in
// the Pango list, "ui-rounded" is kept here as a quoted name. Quotes and backslashes inside a name
// are dropped, as either would upset the quoted string.
TEST(FontDescriptionTest, CssFamilyTokens) {
  EXPECT_EQ(css_font_family_token("serif"), "serif");
  EXPECT_EQ(css_font_family_token("ui-monospace"), "monospace");
  EXPECT_EQ(css_font_family_token("system-ui"), std::nullopt);
  EXPECT_EQ(css_font_family_token("sans-serif"), std::nullopt);
  EXPECT_EQ(css_font_family_token("ui-rounded"), "\"ui-rounded\"");
  EXPECT_EQ(css_font_family_token("Odd\"Name\\"), "\"OddName\"");
}

TEST(FontDescriptionTest, DefaultFamilyOfTheFontSetting) {
  EXPECT_EQ(family_of_font_setting(nullptr), "sans-serif");
  EXPECT_EQ(family_of_font_setting(""), "sans-serif");
  EXPECT_EQ(family_of_font_setting("Cantarell 11"), "Cantarell");
  // Style words go along with the size, so "Bold" does not end up in the family name.
  EXPECT_EQ(family_of_font_setting("DejaVu Sans Bold 10"), "DejaVu Sans");
}

}  // namespace
}  // namespace vyx::host::testing
