/*
 * Exercises reading and writing of the release JSON, mostly by making small changes to one valid
 * text. The builder leaves out the optional keys, so the tests can see which defaults the reader
 * fills in and how the writer spells them out. Written records must read back equal, unknown keys
 * must be skipped, and malformed text must be refused. The last test also pins the error messages
 * for a bad version and a bad digest.
 */
#include "core/update/release.hpp"

#include <gtest/gtest.h>

#include "core/update/testing/sample_release.hpp"

namespace corvanta::update {
namespace {

constexpr std::string_view kSha = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A release in the feed's own spelling; `artifact_extra` and
// `compatibility_extra` are spliced into those objects.
std::string release_json(std::string_view artifact_extra = "", std::string_view compatibility_extra = "",
                         std::string_view sha = kSha) {
  // Each extra lands after the last member of its object, so it must bring its own leading comma.
  // The digest is inserted as given, which lets a case pass one of the wrong length or with wrong
  // characters.
  return std::string(R"({"schema_version":1,"target":{"os":"linux","architecture":"x86_64","format":"deb"},)") +
         R"("artifact":{"version":"0.4.0","url":"https://corvanta.test/downloads/a.deb","size":10,"sha256":")" +
         std::string(sha) + "\"" + std::string(artifact_extra) + "}," +
         R"("compatibility":{"minimum_app":"0.3.0","daemon_version":"0.4.0","control_protocol":5,)" +
         R"("sources":{"app":"a","daemon":"b","pylor":"c","shared":"d"},)" +
         R"("gui_schema":1,"daemon_schema":1,"enrollment_schema":1)" + std::string(compatibility_extra) + "}," +
         R"("withdrawn":false})";
}

TEST(Release, OptionalKeysDefaultAndAreWrittenBack) {
  auto read = read_release(release_json());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->artifact.notes, "");
  EXPECT_EQ(read->compatibility.helper, std::nullopt);
  EXPECT_EQ(read->compatibility.sources.helper, std::nullopt);
  // Digits are paired from the left: "00" is byte 0 and "11" is byte 1.
  EXPECT_EQ(read->artifact.sha256[1], 0x11);

  std::string written = write_release(*read);
  // Optional keys that were absent are written out with their defaults, an empty string for the
  // notes and null for the two helper entries, each at its fixed place in the key order.
  EXPECT_EQ(written,
            R"({"schema_version":1,"target":{"os":"linux","architecture":"x86_64","format":"deb"},)"
            R"("artifact":{"version":"0.4.0","notes":"","url":"https://corvanta.test/downloads/a.deb","size":10,)"
            R"("sha256":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},)"
            R"("compatibility":{"minimum_app":"0.3.0","daemon_version":"0.4.0","control_protocol":5,"helper":null,)"
            R"("sources":{"app":"a","daemon":"b","pylor":"c","shared":"d","helper":null},)"
            R"("gui_schema":1,"daemon_schema":1,"enrollment_schema":1},"withdrawn":false})");
  EXPECT_EQ(read_release(written), read);
  // An explicit null reads the same as a missing key.
  EXPECT_EQ(read_release(release_json("", R"(,"helper":null)")), read);
}

TEST(Release, EveryFieldSurvivesWritingAndReading) {
  Release release = testing::sample_release(PackageFormat::arch);
  // The line feed, the quotes and the non-ASCII letter make the text depend on correct JSON
  // escaping in both directions.
  release.artifact.notes = "# Notes\n\"quoted\" \u00e9";
  release.target.architecture = Architecture::aarch64;
  release.compatibility.helper = HelperCompatibility{{0, 4, 0}, {0, 3, 1}, 2};
  release.compatibility.sources.helper = std::string(40, 'e');
  release.withdrawn = true;
  // The largest value would not survive a detour through double, which cannot hold 2^64 - 1
  // exactly.
  release.artifact.size = UINT64_MAX;
  release.compatibility.enrollment_schema = UINT32_MAX;
  EXPECT_EQ(read_release(write_release(release)), release);
}

TEST(Release, UnknownKeysAreSkippedWhateverTheirValue) {
  // "deep" appears twice inside the skipped object, so the ban on repeated keys does not reach
  // into unknown values.
  std::string json = release_json(R"(,"mirror":{"deep":[1,{"x":null}],"deep":2})", R"(,"extra":[true])");
  // Position 1 is just after the opening brace. The unknown key "comment" is itself repeated and
  // still accepted, unlike a listed key.
  json.insert(1, R"("comment":{"nested":{"a":1.5}},"comment":-3,)");
  auto read = read_release(json);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->artifact.version, (Version{0, 4, 0}));
}

TEST(Release, RefusesMalformedRecords) {
  std::string base = release_json();
  // Changes the first match only. A pattern that is not found is recorded as a failure, and
  // replace then throws, so a case cannot silently test the unchanged text.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = base;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // The renamed "withdrawn_" counts as an unknown key, so that row fails because the required key
  // is gone. 4294967296 is 2^32, one more than 32 bits can hold. Null is refused for the notes,
  // although that key may be left out and the helper may be null.
  const std::pair<std::string, std::string> cases[] = {
      {"listed key twice", replaced(R"("size":10)", R"("size":10,"size":10)")},
      {"nested listed key twice", replaced(R"("app":"a")", R"("app":"a","app":"a")")},
      {"missing required key", replaced(R"("withdrawn":false)", R"("withdrawn_":false)")},
      {"fractional size", replaced(R"("size":10)", R"("size":1.5)")},
      {"negative size", replaced(R"("size":10)", R"("size":-1)")},
      {"quoted size", replaced(R"("size":10)", R"("size":"10")")},
      {"integer written as float", replaced(R"("size":10)", R"("size":10.0)")},
      {"schema above 32 bits", replaced(R"("schema_version":1)", R"("schema_version":4294967296)")},
      {"version as number", replaced(R"("minimum_app":"0.3.0")", R"("minimum_app":3)")},
      {"upper-case architecture", replaced(R"("x86_64")", R"("X86_64")")},
      {"other architecture name", replaced(R"("x86_64")", R"("amd64")")},
      {"unknown format", replaced(R"("format":"deb")", R"("format":"snap")")},
      {"boolean as string", replaced(R"("withdrawn":false)", R"("withdrawn":"false")")},
      {"trailing value", base + " {}"},
      {"byte-order mark", "\xEF\xBB\xBF" + base},
      {"not an object", "[]"},
      {"notes not a string", release_json(R"(,"notes":null)")},
  };
  for (const auto& [what, json] : cases) EXPECT_FALSE(read_release(json)) << what;
  // White space may surround the value, while a second value after it is refused above.
  EXPECT_TRUE(read_release(" \n" + base + "\n\t")) << "white space around the value";
}

TEST(Release, VersionAndDigestErrorsNameTheProblem) {
  std::string base = release_json();
  std::string bad_version = base;
  // The 7 counts both quotes, so the extra dot ends up inside the string.
  bad_version.replace(bad_version.find("\"0.3.0\""), 7, "\"0.3.0.\"");
  EXPECT_EQ(read_release(bad_version).error(), "not a version: 0.3.0.");

  constexpr auto kShape = "sha256 must be 64 lowercase hex digits";
  std::string upper(kSha);
  // Position 20 already holds "a", so only the case changes and not the digit's value.
  upper[20] = 'A';
  EXPECT_EQ(read_release(release_json("", "", upper)).error(), kShape);
  // 63 and 65 digits give the same message as an upper-case digit.
  EXPECT_EQ(read_release(release_json("", "", kSha.substr(1))).error(), kShape);
  EXPECT_EQ(read_release(release_json("", "", std::string(kSha) + "0")).error(), kShape);
  std::string with_g(kSha);
  // The length is right and the letter is lower-case, so this error has to come from somewhere
  // other than the shape test. Its wording is left open.
  with_g[5] = 'g';
  auto g = read_release(release_json("", "", with_g));
  ASSERT_FALSE(g);
  EXPECT_NE(g.error(), kShape);
}

}  // namespace
}  // namespace corvanta::update
