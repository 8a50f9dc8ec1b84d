/*
 * Tests the setup file and the markers on real files in a temporary directory. The first test
 * stays in memory and fixes the JSON text, the forms the parser accepts and those it refuses. The
 * others go through the disk to check permissions, repeated removal, and files the reader must
 * turn away.
 */
#include "core/app/first_join/first_join_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/base/testing/temp_dir.hpp"

namespace corvanta::app {
namespace {

TEST(FirstJoinFiles, SetupRoundTripsAndReadsByName) {
  // The levels are mixed so that most swaps of two fields would show in the text.
  PendingFirstJoinSetup setup{"p1", "Laptop", "m1",
                              FirstJoinDraft{{AccessLevel::Owner, AccessLevel::Off, AccessLevel::Admin,
                                              AccessLevel::Member, AccessLevel::Off},
                                             "/srv"}};
  // Compares the exact text, so renaming or reordering a key fails here even if the round trip
  // still works.
  EXPECT_EQ(write_pending_first_join_setup_json(setup),
            R"({"peer_id":"p1","device_name":"Laptop","mesh_id":"m1","draft":{"levels":{"shell":"owner",)"
            R"("desktop":"off","files":"admin","writes":"member","ports":"off"},"export_path":"/srv"}})");
  EXPECT_EQ(parse_pending_first_join_setup(write_pending_first_join_setup_json(setup)), setup);

  // Other key order, an unknown member and no draft at all are accepted.
  EXPECT_EQ(parse_pending_first_join_setup(R"({"mesh_id":"m","x":1,"device_name":"d","peer_id":"p"})"),
            (PendingFirstJoinSetup{"p", "d", "m", std::nullopt}));
  auto with_object_level = parse_pending_first_join_setup(
      R"({"peer_id":"p","device_name":"d","mesh_id":"m","draft":{"levels":{"shell":{"admin":null},)"
      R"("desktop":"off","files":"off","writes":"off","ports":"off"},"export_path":""}})");
  ASSERT_TRUE(with_object_level);
  EXPECT_EQ(with_object_level->draft->levels.shell, AccessLevel::Admin);

  // In turn: no mesh_id, a repeated peer_id, a draft whose levels are all missing, and text that
  // is not JSON.
  for (const char* bad : {R"({"peer_id":"p","device_name":"d"})", R"({"peer_id":"p","peer_id":"q","device_name":"d","mesh_id":"m"})",
                          R"({"peer_id":"p","device_name":"d","mesh_id":"m","draft":{"levels":{},"export_path":""}})",
                          "not json"}) {
    EXPECT_FALSE(parse_pending_first_join_setup(bad)) << bad;
  }
}

TEST(FirstJoinFiles, FilesArePrivateAndMarkersToggle) {
  corvanta::testing::TempDir tmp;
  std::filesystem::path dir = tmp / "meshes/home";
  // The directory has not been made by this test, so the read must cope with its absence and the
  // write must create it.
  EXPECT_FALSE(read_pending_first_join_setup(dir));
  ASSERT_TRUE(write_pending_first_join_setup(dir, {"p", "d", "m", std::nullopt}));
  struct stat info{};
  ASSERT_EQ(::stat((dir / kPendingFirstJoinSetupFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_pending_first_join_setup(dir)->mesh_id, "m");
  remove_pending_first_join_setup(dir);
  // The second call finds no file and must pass quietly.
  remove_pending_first_join_setup(dir);
  EXPECT_FALSE(read_pending_first_join_setup(dir));

  EXPECT_FALSE(first_join_marker_exists(dir));
  ASSERT_TRUE(set_marker_file(dir, kFirstJoinShownFile, true));
  EXPECT_TRUE(first_join_marker_exists(dir));
  ASSERT_TRUE(set_marker_file(dir, kFirstJoinShownFile, false));
  // Clearing a marker that is already absent is a success too.
  ASSERT_TRUE(set_marker_file(dir, kFirstJoinShownFile, false));
  EXPECT_FALSE(first_join_marker_exists(dir));
}

TEST(FirstJoinFiles, SetupReaderRefusesWhatIsNotASmallRegularFile) {
  corvanta::testing::TempDir tmp;
  std::filesystem::path dir = tmp / "meshes/home";
  std::filesystem::create_directories(dir);
  std::filesystem::path file = dir / kPendingFirstJoinSetupFile;

  // A valid setup whose device name pushes it past the bound.
  PendingFirstJoinSetup big{"p", std::string(kMaxPendingFirstJoinSetupBytes, 'x'), "m", std::nullopt};
  // The name alone fills the bound of 65536 bytes, so the JSON around it takes the file over.
  corvanta::testing::write_file(file, write_pending_first_join_setup_json(big));
  EXPECT_FALSE(read_pending_first_join_setup(dir));

  // A FIFO without a writer must not stall the reader.
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Opening a FIFO to read normally waits for a writer, so a reader without protection would hang
  // the test here.
  EXPECT_FALSE(read_pending_first_join_setup(dir));
}

}  // namespace
}  // namespace corvanta::app
