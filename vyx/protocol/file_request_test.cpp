/*
 * Checks the value conversions by writing and reading back, by exact error texts and by
 * out-of-range numbers. The texts are compared word for word, so rewording a message in the reader
 * breaks a test here.
 */
#include "vyx/protocol/file_request.hpp"

#include <gtest/gtest.h>

namespace vyx {
namespace {

TEST(FileRequestValue, EveryKindRoundTrips) {
  // The second filter has neither name nor extensions and the second dialog is all defaults, which
  // covers absent fields alongside full ones.
  const std::vector<FileRequest> requests = {
      file_request::OpenDialog{.kind = OpenKind::FilesAndFolders,
                               .multiple = true,
                               .filters = {{"Images", {"png", "jpg"}}, {std::nullopt, {}}},
                               .title = "Pick",
                               .button_label = "Use",
                               .directory = "/tmp"},
      file_request::OpenDialog{},
      file_request::SaveDialog{.file_name = "a.txt", .filters = {{"Text", {"txt"}}}},
      file_request::OpenPath{"/a b"},
      file_request::RevealPath{"/x"},
      file_request::MoveToTrash{"/y"},
  };
  for (const FileRequest& r : requests) {
    auto back = file_request_from_value(file_request_value(r));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, r);
  }
}

TEST(FileRequestValue, MalformedRequestsNameTheirFault) {
  struct Case {
    Value value;
    std::string error;
  };
  // In order: a value that is no object, an unknown type, a missing path, a kind one above the
  // limit of 2, and a number nested inside a filter's extensions.
  const std::vector<Case> cases = {
      {Value("openPath"), "a file request must be an object"},
      {Value(ValueObject{{"type", Value("copy")}}), "unknown file request type \"copy\""},
      {Value(ValueObject{{"type", Value("openPath")}}), "field \"path\" must be a text"},
      {Value(ValueObject{{"type", Value("openDialog")}, {"kind", Value(3.0)}}),
       "field \"kind\" is not a whole number in range"},
      {Value(ValueObject{{"type", Value("saveDialog")},
                         {"filters", Value(ValueList{Value(ValueObject{{"extensions", Value(ValueList{Value(1.0)})}})})}}),
       "field \"extensions\" holds a value that is not a text"},
  };
  for (const Case& c : cases) {
    auto r = file_request_from_value(c.value);
    // Prints the expected error, since a result that wrongly succeeded has none to show.
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(FileRequestValue, ResultLeavesOutAnAbsentError) {
  FileRequestResult cancelled{.paths = {}, .error = std::nullopt, .id = 7};
  // The whole value is compared because a round trip could not tell a missing "error" from one
  // written as none: both read back as absent.
  EXPECT_EQ(file_request_result_value(cancelled),
            Value(ValueObject{{"id", Value(7.0)}, {"paths", Value(ValueList{})}}));
  FileRequestResult failed{.paths = {"/a"}, .error = "gone", .id = 2};
  auto back = file_request_result_from_value(file_request_result_value(failed));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, failed);
}

TEST(PickRequestValue, DefaultsFillAbsentFieldsAndRangesAreChecked) {
  auto defaults = pick_request_from_value(Value());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, PickRequest{});

  // Every field differs from its default, so one lost on the way would show up as a mismatch.
  PickRequest full{.max_dimension = 1024, .quality = 0.5f, .limit = 4, .format = PickFormat::Current};
  auto back = pick_request_from_value(pick_request_value(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);

  // 1.5 is above the quality limit of 1, 2 is past the last PickFormat, and -1 is below zero.
  EXPECT_FALSE(pick_request_from_value(Value(ValueObject{{"quality", Value(1.5)}})));
  EXPECT_FALSE(pick_request_from_value(Value(ValueObject{{"format", Value(2.0)}})));
  EXPECT_FALSE(pick_request_from_value(Value(ValueObject{{"limit", Value(-1.0)}})));
}

}  // namespace
}  // namespace vyx
