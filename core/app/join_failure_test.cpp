/*
 * Checks the failure parser and the texts built from it, using literal JSON lines. The first case
 * covers which line of an output is picked and how its fields are read, and the second covers
 * which runs count as a failed join at all. The third sends each record through the parser and
 * join_failure_text, then compares the whole result, so the order of actions matters as much as
 * the wording.
 */
#include "core/app/join_failure.hpp"

#include <gtest/gtest.h>

namespace corvanta::app {
namespace {

using namespace join_action;

// A line that does not parse is reported together with its text, and a default outcome takes its
// place, so the remaining rows of a table still run.
JoinOutcome record(std::string_view line) {
  auto outcome = parse_join_output(line);
  EXPECT_TRUE(outcome) << line;
  return outcome.value_or(JoinOutcome{});
}

TEST(JoinFailure, OutputLinesGiveTheFirstFailureRecord) {
  // Four lines must be passed over, each for its own reason: plain text, no "kind", a true "ok",
  // and an "ok" that is the string "false". The fifth is indented and ends in CR LF, yet it is the
  // record that counts; the "removed" record after it must not replace it.
  auto outcome = parse_join_output(
      "progress\n{\"ok\":false,\"message\":\"x\"}\r\n{\"ok\":true,\"kind\":\"denied\"}\n{\"ok\":\"false\",\"kind\":\"x\"}\n"
      "  {\"ok\":false,\"kind\":\"duplicate_name\",\"name\":\"Box\",\"suggested_name\":\"\",\"next\":7,"
      "\"pending\":\"kept\",\"pending_stage\":\"verified\"}\r\n{\"ok\":false,\"kind\":\"removed\"}");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind.code, JoinErrorKind::Code::DuplicateName);
  EXPECT_EQ(outcome->name, "Box");
  // The empty suggestion and the numeric "next" both read as absent, without spoiling the rest of
  // the record.
  EXPECT_FALSE(outcome->suggested_name);
  EXPECT_FALSE(outcome->next);
  // The line gives no pending_operation, so "join" is filled in.
  EXPECT_EQ(outcome->pending, JoinPending(join_pending::Kept{"verified", "join"}));
  EXPECT_FALSE(parse_join_output("{\"ok\":true,\"kind\":\"denied\"}\nnot json"));
  EXPECT_EQ(parse_join_error_kind(""), (JoinErrorKind{JoinErrorKind::Code::Unknown, ""}));
  EXPECT_EQ(parse_join_error_kind("Denied"), (JoinErrorKind{JoinErrorKind::Code::Unknown, "Denied"}));

  struct Case {
    // Spliced in after the "kind" field and before the closing brace, which is why each non-empty
    // entry starts with a comma.
    const char* pending;
    JoinPending expected;
  };
  // A number under "pending" counts as none, while the unknown word "lost" does not. The last row
  // has a valid stage, but its unknown operation alone makes the state Unrecognized.
  const Case pendings[] = {
      {"", join_pending::None{}},
      {",\"pending\":1", join_pending::None{}},
      {",\"pending\":\"none\"", join_pending::None{}},
      {",\"pending\":\"cleared\"", join_pending::Cleared{}},
      {",\"pending\":\"lost\"", join_pending::Unrecognized{}},
      {",\"pending\":\"kept\",\"pending_operation\":\"owner_create\"", join_pending::Kept{"attempt", "owner_create"}},
      {",\"pending\":\"kept\",\"pending_stage\":\"verified\",\"pending_operation\":\"rotate\"",
       join_pending::Unrecognized{}},
  };
  for (const auto& c : pendings)
    EXPECT_EQ(record(std::string("{\"ok\":false,\"kind\":\"other\"") + c.pending + "}").pending, c.expected)
        << c.pending;
}

TEST(JoinFailure, OnlyAFailedJoinWithNothingPendingIsAnOutcome) {
  EnrollmentArgs join;
  join.request = JoinMesh{SecretString("link")};
  // Keeps its default request. The row that uses it relies on that default being something other
  // than JoinMesh.
  EnrollmentArgs create;
  const std::string failure = "{\"ok\":false,\"kind\":\"denied\"}\n";
  EXPECT_TRUE(parse_join_outcome(join, CliCompleted{failure, "", 1}));
  // The kind "x" is unknown and still gives an outcome: the filter looks at the request, the exit
  // code and the pending state, not at the kind.
  EXPECT_TRUE(parse_join_outcome(join, CliCompleted{"{\"ok\":false,\"kind\":\"x\",\"pending\":\"cleared\"}", "", 1}));
  // The same output as in the first check; exit code 0 alone turns the result into nothing.
  EXPECT_FALSE(parse_join_outcome(join, CliCompleted{failure, "", 0}));
  EXPECT_FALSE(parse_join_outcome(create, CliCompleted{failure, "", 1}));
  EXPECT_FALSE(parse_join_outcome(join, CliFailureKind::TimedOut));
  // These two rows exit with 1 like the accepted ones, so the pending state is all that rejects
  // them: a kept attempt first, then a word the parser doesn't know.
  EXPECT_FALSE(parse_join_outcome(join, CliCompleted{"{\"ok\":false,\"kind\":\"x\",\"pending\":\"kept\"}", "", 1}));
  EXPECT_FALSE(parse_join_outcome(join, CliCompleted{"{\"ok\":false,\"kind\":\"x\",\"pending\":\"?\"}", "", 1}));
}

TEST(JoinFailure, TextsFollowTheKindThenThePendingEnrollment) {
  struct Case {
    std::string line;
    std::string mesh;
    JoinFailureText expected;
  };
  const std::string start_over_advice =
      "An unfinished attempt is blocking new joins. Start over to join with this link.";
  // Takes the place of the kind's own advice: the timed_out row expects this text instead of the
  // one about keeping the invite open, and its TryAgain is gone.
  const std::string unfinished =
      "This device has an unfinished join it can\u2019t clear on its own. Copy the details and run `corvanta mesh "
      "enrollment status` in Terminal to inspect it.";
  // Rows are best read in pairs. With a kept attempt, duplicate_name gets StartOver after UseName,
  // but host_busy keeps its lone TryAgain. A verified owner_create ends with no action and a
  // Terminal command, whereas a verified join gets FinishJoining. The row with "next" set to "x"
  // and a kept enrollment shows that "next" is dropped in favour of the Start over advice.
  const Case cases[] = {
      {R"({"ok":false,"kind":"duplicate_name","name":"  Box "})", "Home",
       {"Home already has a device named \u201C  Box \u201D.",
        {UseName{"Box-2"}},
        "Choose another name for this device, or ask the mesh\u2019s owner to remove the existing \u201C  Box \u201D, "
        "then try again.",
        JoinRemedy::NewName}},
      {R"({"ok":false,"kind":"duplicate_name","name":"","suggested_name":"Box-7"})", "",
       {"The mesh already has a device named \u201C\u201D.",
        {UseName{"Box-7"}},
        "Choose another name for this device, or ask the mesh\u2019s owner to remove the existing \u201C\u201D, then "
        "try again.",
        JoinRemedy::NewName}},
      {R"({"ok":false,"kind":"duplicate_name","name":" "})", "M",
       {"M already has a device named \u201C \u201D.",
        {UseName{"device-2"}},
        "Choose another name for this device, or ask the mesh\u2019s owner to remove the existing \u201C \u201D, then "
        "try again.",
        JoinRemedy::NewName}},
      {R"({"ok":false,"kind":"duplicate_name","name":"Box","pending":"kept","pending_stage":"attempt"})", "M",
       {"M already has a device named \u201CBox\u201D.",
        {UseName{"Box-2"}, StartOver{}},
        "Choose another name for this device, or ask the mesh\u2019s owner to remove the existing \u201CBox\u201D, "
        "then try again.",
        JoinRemedy::NewName}},
      {R"({"ok":false,"kind":"removed","detail":"d"})", "Home",
       {"This device was removed from Home.", {CopyDetails{}}, "Ask an owner or admin of the mesh for a new invite link.",
        JoinRemedy::NewInviteLink}},
      {R"({"ok":false,"kind":"host_busy","pending":"kept","pending_stage":"attempt"})", "M",
       {"The inviting device is busy.", {TryAgain{}}, "Wait a few seconds, then try again.", JoinRemedy::Neither}},
      {R"({"ok":false,"kind":"timed_out","pending":"odd"})", "M",
       {"The inviting device didn\u2019t respond in time.", {}, unfinished, JoinRemedy::Neither}},
      {R"({"ok":false,"kind":"rendezvous_unreachable"})", "M",
       {"Couldn\u2019t reach the mesh\u2019s rendezvous server.", {TryAgain{}},
        "Check this device\u2019s internet connection, then try again.", JoinRemedy::Neither}},
      {R"({"ok":false,"kind":"cancelled"})", "M", {"Joining was cancelled.", {TryAgain{}}, std::nullopt, JoinRemedy::Neither}},
      {R"({"ok":false,"kind":"pending","pending":"cleared"})", "M",
       {"An earlier attempt to join from this device didn\u2019t finish.", {TryAgain{}},
        "It has since been cleared. Try again to join with this link.", JoinRemedy::Neither}},
      {R"({"ok":false,"kind":"pending","pending":"kept","pending_operation":"owner_create"})", "M",
       {"An earlier attempt to create a mesh on this device didn\u2019t finish.", {StartOver{}},
        "Start over to discard it and join with this link instead.", JoinRemedy::Neither}},
      {R"({"ok":false,"kind":"pending","pending":"kept","pending_stage":"verified","pending_operation":"owner_create","instance":"home"})",
       "M",
       {"An earlier attempt to create a mesh on this device didn\u2019t finish.", {},
        "A mesh creation on this device is almost done. Run `corvanta mesh enrollment recover -i home` in Terminal to "
        "finish it.",
        JoinRemedy::Neither}},
      {R"({"ok":false,"kind":"pending","pending":"kept","pending_stage":"verified"})", "M",
       {"An earlier attempt to join from this device didn\u2019t finish.", {FinishJoining{}},
        "This device already received the mesh\u2019s credentials. Finish joining to use them.", JoinRemedy::Neither}},
      {R"({"ok":false,"kind":"other","next":"\u00dfe needs you"})", "M",
       {"Could not join the mesh.", {}, "SSe needs you.", JoinRemedy::Neither}},
      {R"({"ok":false,"kind":"weird","message":"Boom","next":"\u00e9t\u00e9 fini."})", "M",
       {"Boom", {}, "\u00c9t\u00e9 fini.", JoinRemedy::Neither}},
      {R"({"ok":false,"kind":"other","next":""})", "M", {"Could not join the mesh.", {}, "", JoinRemedy::Neither}},
      {R"({"ok":false,"kind":"other","next":"x","pending":"kept"})", "M",
       {"Could not join the mesh.", {StartOver{}}, start_over_advice, JoinRemedy::Neither}},
  };
  for (const auto& c : cases) {
    // The noun is "device" throughout, which is where "device-2" comes from when the recorded name
    // is blank.
    auto text = join_failure_text(record(c.line), c.mesh, "device");
    // Prints "(none)" for absent advice, so a failure shows whether the advice was missing, as the
    // cancelled row expects, or present but empty, as with an empty "next".
    EXPECT_EQ(text, c.expected) << c.line << "\n" << text.title << "\n" << text.advice.value_or("(none)");
  }
}

}  // namespace
}  // namespace corvanta::app
