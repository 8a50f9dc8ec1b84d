/*
 * Checks the fault script parser from both sides: short sections it has to refuse, and one larger
 * section whose parsed fields are compared with the text. Both tests go through the same helper,
 * so what they exercise is the parser's own judgement of well-formed JSON.
 */
#include "sim/desktop/desktop_script.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvanta::sim::desktop {
namespace {

// The text itself must be valid JSON, since nlohmann::json::parse throws on a syntax error before
// the section parser gets to refuse anything.
Expected<DesktopScript, std::string> parse(const char* text) {
  return parse_desktop_script(nlohmann::json::parse(text));
}

TEST(DesktopScript, RefusesWhatWouldPassSilently) {
  // The value 256 is one more than a flags byte holds. Generation 4294967295 is refused here with
  // describe at its default, while the next test accepts it with describe set to false, so the two
  // cases belong together.
  const char* bad[] = {
      R"({"bogus":1})",
      R"({"codec":"vp9"})",
      R"({"reply":"maybe"})",
      R"({"code":"self"})",
      R"({"description":{"flags":256}})",
      R"({"description":{"displays":[{"id":1,"dpi":2}]}})",
      R"({"actions":[{"action":"generation"}]})",
      R"({"actions":[{"at_frame":1,"action":"generation","describe":1}]})",
      R"({"actions":[{"at_frame":1,"action":"generation","generation":4294967295}]})",
      R"({"actions":[{"at_frame":1,"at_ms":1,"action":"close"}]})",
      R"({"actions":[{"at_frame":1,"action":"explode"}]})",
      R"({"actions":[{"at_frame":1,"action":"undecodable","kind":4}]})",
      R"({"actions":[{"at_frame":1,"action":"unknown_kind","kind":5}]})",
      R"({"actions":[{"at_frame":1,"action":"unknown_kind","kind":16,"bytes":257}]})",
      R"({"actions":[{"at_frame":1,"action":"format_size","width":8,"height":8}]})",
      R"({"audio":{"reply":"hello"}})",
      R"({"audio":{"close_after":3}})",
  };
  // EXPECT lets the loop go on, so one run names every text that was wrongly accepted.
  for (const char* text : bad) EXPECT_FALSE(parse(text)) << text;
}

TEST(DesktopScript, ReadsRepliesCodecAndActions) {
  auto script = parse(R"({"reply":"refused","relays":["r"],"codec":"h265_only",
      "description":{"flags":1,"input_caps":null,"stream_id":7},
      "actions":[{"at_ms":5,"action":"end","reason":3,"detail":258},
                 {"at_frame":9,"action":"generation","generation":4294967295,"describe":false},
                 {"at_frame":9,"action":"generation"}],
      "audio":{"close_after_packets":2}})");
  ASSERT_TRUE(script) << script.error();
  ASSERT_TRUE(script->reply);
  EXPECT_FALSE(script->reply->code) << "a refusal without a code sends none";
  EXPECT_EQ(script->codec, CodecPreference::H265Only);
  EXPECT_EQ(script->description.flags, 1);
  EXPECT_EQ(script->description.stream_id, 7u);
  // An explicit null clears the optional, which would otherwise hold the default capabilities.
  EXPECT_FALSE(script->description.input_caps);
  ASSERT_EQ(script->actions.size(), 3u);
  // 258 is 0x0102, so a value cut to one byte would show up as 2.
  EXPECT_EQ(script->actions[0].detail, 258);
  EXPECT_FALSE(script->actions[1].describe);
  EXPECT_TRUE(script->actions[2].describe) << "a generation change is described by default";
  EXPECT_EQ(script->audio.close_after_packets, 2u);
}

}  // namespace
}  // namespace corvanta::sim::desktop
