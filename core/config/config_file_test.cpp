#include "core/config/config_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::config {
namespace {

TEST(ConfigFile, Utf8FaultTexts) {
  struct Case {
    std::string_view bytes;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", std::nullopt},
      {"abcde\xFF", "invalid utf-8 sequence of 1 bytes from index 5"},
      {"ab\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"a\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 1"},  // overlong
      {"a\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},  // surrogate
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_error_text(c.bytes), c.text) << c.bytes;
}

// A save that died before its rename leaves a temporary; the next save
// removes it, but never one of a writer that still runs, nor other files.
TEST(ConfigFile, SaveRemovesTheTemporaryOfACrashedSave) {
  corvanta::testing::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path config = dir / "config.toml";
  const std::string crashed = ".config.toml.99999999.1700000000000000000.3.tmp";  // above the pid limit
  const std::string running = ".config.toml." + std::to_string(::getppid()) + ".1700000000000000000.4.tmp";
  const std::string foreign = ".other.toml.99999999.1.0.tmp";
  for (const std::string& name : {crashed, running, foreign}) corvanta::testing::write_file(dir / name, "partial");
  ASSERT_TRUE(write_config_file(config, "a = 1\n", true).has_value());
  EXPECT_EQ(corvanta::testing::read_file(config), "\xEF\xBB\xBF" "a = 1\n");
  EXPECT_EQ(corvanta::testing::mode_of(config), 0600u);
  EXPECT_FALSE(fs::exists(dir / crashed));
  EXPECT_TRUE(fs::exists(dir / running));
  EXPECT_TRUE(fs::exists(dir / foreign));
}

}  // namespace
}  // namespace corvanta::config
