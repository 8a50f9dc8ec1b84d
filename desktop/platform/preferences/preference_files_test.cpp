/*
 * Exercises the preference file functions on a real directory tree under a temporary folder. The
 * fixture opens the "home" mesh folder once and keeps its descriptor; the tests plant files by
 * path and then read or write through that descriptor, so both must lead to the same directory.
 * Refusals are compared by message text or errno, and size limits are probed at the last accepted
 * value and one past it.
 */
#include "desktop/platform/preferences/preference_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::viewer {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::TempDir;

class ViewerFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_mesh_preferences_dir(cache, "home");
    // A failed open ends SetUp here, before the next line would dereference an error, and the test
    // body is then skipped.
    ASSERT_TRUE(opened) << opened.error().text();
    dir = std::move(*opened);
  }

  // A file in the mesh folder, private unless told otherwise.
  void put(const std::string& bytes, mode_t mode = 0600) {
    // The mode is set after the write, so it depends neither on the umask nor on the mode an
    // earlier put left on the file.
    corvanta::testing::write_file(file(), bytes);
    ::chmod(file().c_str(), mode);
  }
  fs::path file() const { return folder() / kViewerPreferencesFile; }
  fs::path folder() const { return cache / "meshes" / "home"; }
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename());
    return names;
  }

  // Must stay above `cache`, which is built from it. Members are destroyed in reverse, so `dir`
  // goes before the temporary folder does.
  TempDir tmp;
  fs::path cache = tmp / "cache";
  OwnedFd dir;
};

// A JSON object of exactly `size` bytes: {"k":"xxx…"}.
std::string object_of_size(size_t size) { return R"({"k":")" + std::string(size - 8, 'x') + R"("})"; }

TEST_F(ViewerFilesTest, DirectoriesAreCreatedPrivateAndCheckedAtEveryLevel) {
  // Nothing in this test creates the three levels; the open in SetUp already did.
  for (const fs::path& level : {cache, cache / "meshes", folder()}) EXPECT_EQ(corvanta::testing::mode_of(level), 0700u) << level;
  ::chmod((cache / "meshes").c_str(), 0755);
  // The instance folder itself is still 0700, so the refusal comes from the middle level. The
  // global open below succeeds because its path stops at the cache folder.
  auto refused = open_mesh_preferences_dir(cache, "home");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EACCES);
  EXPECT_EQ(refused.error().text(), "directory must be owned by this user with mode 0700");
  EXPECT_TRUE(open_global_preferences_dir(cache));
}

TEST_F(ViewerFilesTest, MissingFileIsEmptyButAnEmptyFileIsMalformed) {
  auto missing = read_viewer_preferences(dir.get());
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_TRUE(missing->empty());
  put("");
  EXPECT_FALSE(read_viewer_preferences(dir.get()));
}

TEST_F(ViewerFilesTest, OnlyAnOwnerPrivateRegularFileIsRead) {
  put("{}", 0644);
  EXPECT_EQ(corvanta::testing::error_text(read_viewer_preferences(dir.get())), kNotOwnerPrivate);
  // 0700 keeps group and others out as well, yet is refused: the mode must be more than merely
  // closed to other users.
  put("{}", 0700);
  EXPECT_EQ(corvanta::testing::error_text(read_viewer_preferences(dir.get())), kNotOwnerPrivate);

  put("{}");
  // While the file has two hard links it is refused, although its mode and owner are right;
  // removing the second name makes it readable again.
  ASSERT_EQ(::link(file().c_str(), (folder() / "second").c_str()), 0);
  auto linked = read_viewer_preferences(dir.get());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), IoError::denied(std::string(kNotOwnerPrivate)));
  fs::remove(folder() / "second");
  EXPECT_TRUE(read_viewer_preferences(dir.get()));

  fs::remove(file());
  // The target is itself a 0600 regular file with valid content, so only the symbolic link can
  // cause the refusal.
  corvanta::testing::write_file(tmp / "elsewhere", "{}");
  ::chmod((tmp / "elsewhere").c_str(), 0600);
  fs::create_symlink(tmp / "elsewhere", file());
  auto followed = read_viewer_preferences(dir.get());
  ASSERT_FALSE(followed);
  EXPECT_EQ(followed.error().code, ELOOP);

  fs::remove(file());
  put("{}");
  // Changing a file's owner normally needs privilege, so this case runs only where the helper
  // reports success.
  if (corvanta::testing::give_to_other_user(file())) {
    EXPECT_EQ(corvanta::testing::error_text(read_viewer_preferences(dir.get())), kNotOwnerPrivate);
  }
}

TEST_F(ViewerFilesTest, ByteLimitIsInclusive) {
  // The frame takes 8 bytes, six before the x run and two after it, so this value holds 1048568
  // x's in a file of exactly 1048576 bytes.
  put(object_of_size(kViewerPreferencesByteLimit));
  auto at_limit = read_viewer_preferences(dir.get());
  ASSERT_TRUE(at_limit) << at_limit.error().text();
  EXPECT_EQ(at_limit->size(), 1u);
  put(object_of_size(kViewerPreferencesByteLimit + 1));
  EXPECT_EQ(corvanta::testing::error_text(read_viewer_preferences(dir.get())), kFileOverLimit);
}

TEST_F(ViewerFilesTest, TopLevelMustBeOneObjectFollowedOnlyByWhiteSpace) {
  put("[1]");
  EXPECT_NE(corvanta::testing::error_text(read_viewer_preferences(dir.get())).find("a viewer settings object within the peer limit"),
            std::string::npos);
  put(R"({"a":1} x)");
  EXPECT_NE(corvanta::testing::error_text(read_viewer_preferences(dir.get())).find("line 1"), std::string::npos);
  put("{\"a\":1} \n\t");
  EXPECT_TRUE(read_viewer_preferences(dir.get()));
  put(std::string(129, '[') + std::string(129, ']'));
  EXPECT_FALSE(read_viewer_preferences(dir.get()));
}

TEST_F(ViewerFilesTest, MemberLimitCountsDistinctNamesAndTheLastRepeatWins) {
  // Builds {"p0":0,"p1":1,...}. With repeat_first the last member is named p0 again, which gives
  // `count` members but only count - 1 distinct names.
  auto members = [](size_t count, bool repeat_first) {
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) {
      if (i) text += ',';
      size_t name = repeat_first && i == count - 1 ? 0 : i;
      text += "\"p" + std::to_string(name) + "\":" + std::to_string(i);
    }
    return text + "}";
  };
  put(members(kViewerPreferencesMemberLimit, false));
  EXPECT_TRUE(read_viewer_preferences(dir.get()));
  put(members(kViewerPreferencesMemberLimit + 1, false));
  EXPECT_EQ(corvanta::testing::error_text(read_viewer_preferences(dir.get())), kPeerLimitExceeded);

  // 4097 members with 4096 distinct names. The repeated p0 is written at i = 4096, so its final
  // value happens to equal the limit.
  put(members(kViewerPreferencesMemberLimit + 1, true));
  auto repeated = read_viewer_preferences(dir.get());
  ASSERT_TRUE(repeated) << repeated.error().text();
  EXPECT_EQ(repeated->size(), kViewerPreferencesMemberLimit);
  EXPECT_EQ(repeated->at("p0"), json::Value(kViewerPreferencesMemberLimit));

  // Repeats inside a host's object collapse too, so a rewrite stays valid.
  put(R"({"h":{"audio":true,"audio":false,"x":{"y":1,"y":2}}})");
  auto nested = read_viewer_preferences(dir.get());
  ASSERT_TRUE(nested);
  EXPECT_FALSE(read_viewer_settings(*nested, "h").audio);
  EXPECT_EQ(*serialize_viewer_preferences(*nested), R"({"h":{"audio":false,"x":{"y":2}}})");
}

TEST_F(ViewerFilesTest, SerializedTextIsCompactSortedAndBounded) {
  SettingsMap map;
  // Both the map keys and the nested members are inserted in reverse order, so the expected text
  // can only come from sorting.
  map["b"] = json::Value::object({{"z", 1}, {"a", true}});
  map["a"] = json::Value("x");
  EXPECT_EQ(*serialize_viewer_preferences(map), R"({"a":"x","b":{"a":true,"z":1}})");
  EXPECT_TRUE(*settings_map_has_key(map, "a"));
  EXPECT_FALSE(*settings_map_has_key(map, "c"));

  // The string alone fills the limit, and its quotes and the other members push the output over
  // it. The lookup then fails even for "a", which is present.
  map["big"] = json::Value(std::string(kViewerPreferencesByteLimit, 'x'));
  EXPECT_EQ(corvanta::testing::error_text(serialize_viewer_preferences(map)), kOutputOverLimit);
  EXPECT_EQ(corvanta::testing::error_text(settings_map_has_key(map, "a")), kOutputOverLimit);
}

TEST_F(ViewerFilesTest, WriteReplacesThePrivateFileAndCancelKeepsTheOldOne) {
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(write_viewer_preferences(dir.get(), R"({"a":1})", cancel));
  EXPECT_EQ(corvanta::testing::read_file(file()), R"({"a":1})");
  EXPECT_EQ(corvanta::testing::mode_of(file()), 0600u);
  ASSERT_TRUE(write_viewer_preferences(dir.get(), R"({"a":2})", cancel));
  EXPECT_EQ(folder_names(), std::vector<std::string>{std::string(kViewerPreferencesFile)});

  // Raised before the call, so the write must give up before its rename: the content stays {"a":2}
  // and no temporary name is left beside it.
  cancel = true;
  auto cancelled = write_viewer_preferences(dir.get(), R"({"a":3})", cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), (IoError{EINTR, std::string(kGenerationCancelled)}));
  EXPECT_EQ(corvanta::testing::read_file(file()), R"({"a":2})");
  EXPECT_EQ(folder_names(), std::vector<std::string>{std::string(kViewerPreferencesFile)});
}

}  // namespace
}  // namespace corvanta::viewer
