/*
 * Feeds literal lines to read_envelope and checks which are taken, which are refused and what the
 * fields then hold. The cases cover surrounding blanks, key matching, wrong types and ranges,
 * unknown and repeated keys, the array form and the nesting limit. Refusals are checked only as
 * failures, not by their message.
 */
#include "core/control/envelope.hpp"

#include <gtest/gtest.h>

namespace corvanta::control::protocol {
namespace {

TEST(Envelope, KindAloneLeavesEveryFieldAbsent) {
  // Blanks, tabs and a CR LF around the object must make no difference.
  for (const char* line : {R"({"kind":"ok"})", "{\"kind\":\"ok\"}\r\n", " \t{\"kind\":\"ok\"}   \n"}) {
    auto envelope = read_envelope(line);
    ASSERT_TRUE(envelope) << line;
    EXPECT_EQ(envelope->kind, "ok");
    EXPECT_EQ(envelope->message, std::nullopt);
    EXPECT_EQ(envelope->peers, std::nullopt);
    EXPECT_EQ(envelope->code, std::nullopt);
    EXPECT_EQ(envelope->removed, std::nullopt);
  }
  EXPECT_EQ(read_envelope(R"({"\u006bind":"ok"})")->kind, "ok");  // keys compare after unescaping
  // Key case counts, so `Kind` is merely an unknown key and the required one is missing. The value
  // of `kind` is passed on as written, even when empty.
  EXPECT_FALSE(read_envelope(R"({"Kind":"ok"})"));
  EXPECT_EQ(read_envelope(R"({"kind":"OK"})")->kind, "OK");
  EXPECT_EQ(read_envelope(R"({"kind":""})")->kind, "");
}

TEST(Envelope, DecodeErrors) {
  // A known key may not appear twice, even with equal values, and 4294967296 is one more than a
  // uint32_t holds.
  const char* refused[] = {
      "",
      "\n",
      R"({"kind":"ok"}x)",
      R"({"kind":"ok"} {})",
      R"("ok")",
      R"({})",
      R"({"kind":null})",
      R"({"kind":"ok","kind":"ok"})",
      R"({"kind":"ok","message":"a","message":"a"})",
      R"({"kind":"ok","protocol_version":-1})",
      R"({"kind":"ok","protocol_version":5.5})",
      R"({"kind":"ok","protocol_version":4294967296})",
      R"({"kind":"ok","connected":"true"})",
      R"({"kind":"ok","preferred_relays":{"a":1}})",
      R"({"kind":"ok","peers":[{"display_name":"x"}]})",
      R"({"kind":"ok","peers":{}})",
      R"({"kind":"ok","removed":"x"})",
      R"({"kind":"ok","rendezvous_move":[]})",
      R"({"kind":"ok","role":3})",
      "\xEF\xBB\xBF{\"kind\":\"ok\"}",
  };
  for (const char* line : refused) EXPECT_FALSE(read_envelope(line)) << line;
}

TEST(Envelope, UnknownKeysAreSkippedAndMayRepeat) {
  // `future` is an object first and a number later; neither its type nor its repetition matters,
  // unlike that of a known key.
  auto envelope = read_envelope(R"({"future":{"a":[1,{"b":null}]},"future":2,"kind":"ok","message":"hi"})");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->message, "hi");
}

TEST(Envelope, FieldsKeepTheirValues) {
  // Both integers are the largest their fields can hold, the null message has to read as absent,
  // and the repeated `b` shows that the later entry wins.
  auto envelope = read_envelope(
      R"({"kind":"x","protocol_version":4294967295,"message":null,"role":"admin","own_role":"boss",)"
      R"("code":{"a":[1]},"desktop_host":[true],"preferred_relays":{"b":"1","a":"2","b":"3"},)"
      R"("removed":{"by":"p0","at_ms":5},"uptime_ms":18446744073709551615})");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->protocol_version, 4294967295u);
  EXPECT_EQ(envelope->message, std::nullopt);
  EXPECT_EQ(envelope->role, MemberRole(MemberRole::Kind::Admin));
  EXPECT_EQ(envelope->own_role->word(), "boss");
  EXPECT_EQ(envelope->code, json::Value::object({{"a", json::Value::array({1})}}));
  EXPECT_EQ(envelope->desktop_host, json::Value::array({true}));
  EXPECT_EQ(envelope->preferred_relays, (TextMap{{"a", "2"}, {"b", "3"}}));
  EXPECT_EQ(std::get<MemberRemovalWire>(*envelope->removed), (MemberRemovalWire{"p0", 5}));
  EXPECT_EQ(envelope->uptime_ms, UINT64_MAX);
}

TEST(Envelope, ArrayFormIsPositional) {
  // Builds `count` elements: "ok", then count - 2 nulls, then `last`. With 65 that makes 63 nulls
  // and puts `last` in the place of shell_error.
  auto array_line = [](size_t count, std::string last) {
    std::string line = "[\"ok\"";
    for (size_t i = 1; i + 1 < count; ++i) line += ",null";
    return line + "," + last + "]";
  };
  auto envelope = read_envelope(array_line(kEnvelopeFieldCount, "null"));
  ASSERT_TRUE(envelope) << envelope.error().message;
  EXPECT_EQ(envelope->kind, "ok");
  EXPECT_EQ(envelope->shell_error, std::nullopt);
  EXPECT_EQ(read_envelope(array_line(kEnvelopeFieldCount, "\"boom\""))->shell_error, "boom");
  EXPECT_FALSE(read_envelope(array_line(kEnvelopeFieldCount, "true")));
  // One element too few or too many is refused, even when it is only a null.
  EXPECT_FALSE(read_envelope(array_line(kEnvelopeFieldCount - 1, "null")));
  EXPECT_FALSE(read_envelope(array_line(kEnvelopeFieldCount + 1, "null")));
}

TEST(Envelope, NestingIsLimited) {
  // The outer object is a level too: with 127 arrays the depth is 128 and still accepted, with 128
  // arrays it is 129 and refused.
  std::string deep = R"({"kind":"ok","future":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(read_envelope(deep));
  std::string deeper = R"({"kind":"ok","future":)" + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_FALSE(read_envelope(deeper));
}

}  // namespace
}  // namespace corvanta::control::protocol
