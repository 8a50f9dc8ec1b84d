/*
 * Checks the JSON reader and writer by parsing literal texts and comparing the results with exact
 * expected values. The first tests settle how the tree parser treats numbers, nesting, strings and
 * errors. The document tests then use that tree as their yardstick: a document turned back into a
 * value must equal what `parse` gives for the same text. The writer tests compare output byte for
 * byte, and the reader tests look at typed access to single fields. The tests share no state, so
 * their order does not matter.
 */
#include "core/base/json.hpp"

#include <gtest/gtest.h>

namespace corvanta::json {
namespace {

TEST(JsonRead, RepeatedKeyStaysVisibleAndTypedReadRefusesIt) {
  auto value = parse(R"({"kind":"ok","kind":"ok"})");
  ASSERT_TRUE(value);
  // The parser keeps both members instead of letting the last one win. Both values are equal here,
  // so the refusal below comes from the repetition alone, not from a conflict.
  EXPECT_EQ(value->count("kind"), 2u);
  auto reader = ObjectReader::of(*value);
  ASSERT_TRUE(reader);
  auto kind = reader->required_string("kind");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error(), (ObjectReader::Error{ObjectReader::Problem::Duplicate, "kind"}));
  EXPECT_EQ(describe(kind.error()), "duplicate field `kind`");
  // A key the decoder never reads may repeat.
  auto loose = parse(R"({"x":1,"x":2,"kind":"ok"})");
  // The duplicate check concerns the key being asked for: `x` occurs twice, but only `kind` is
  // looked up.
  EXPECT_EQ(*ObjectReader::of(*loose)->required_string("kind"), "ok");
}

TEST(JsonRead, NumberKindsForU64) {
  struct Case {
    const char* text;
    std::optional<uint64_t> u64;
  };
  // The spelling decides, not the numeric value: `1e3` and `1.0` are whole numbers, yet their
  // exponent or fraction rules them out. The two large rows are the biggest 64-bit value and that
  // value plus one, which must give no result instead of wrapping to 0.
  const Case cases[] = {
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"1e3", std::nullopt},
      {"5.5", std::nullopt},
      {"1.0", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = parse(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->as_u64(), c.u64) << c.text;
    // Holds for the rows without a u64 too: a number that does not fit is still a number, not a
    // parse error.
    EXPECT_TRUE(value->is_number()) << c.text;
  }
}

TEST(JsonRead, I64RangeAndKinds) {
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
  EXPECT_EQ(parse("9223372036854775807")->as_i64(), INT64_MAX);
  EXPECT_EQ(parse("9223372036854775808")->as_i64(), std::nullopt);
  // One below the smallest signed value fits neither 64-bit integer type, so it falls back to
  // Float. `-0` is Float as well, since an integer zero could not keep the sign.
  EXPECT_EQ(parse("-9223372036854775809")->kind(), Kind::Float);
  EXPECT_EQ(parse("-0")->kind(), Kind::Float);
  EXPECT_EQ(parse("-0")->as_i64(), std::nullopt);
  EXPECT_EQ(parse("1e3")->number_text(), "1e3");
  EXPECT_DOUBLE_EQ(*parse("5.5")->as_f64(), 5.5);
}

TEST(JsonRead, NestingLimit) {
  // The limit is inclusive: 128 open brackets pass and 129 fail.
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto result = parse(deep);
  ASSERT_FALSE(result);
  // The brackets are balanced, so depth is the only thing wrong with this text; checking the
  // message confirms that the refusal came from the limit.
  EXPECT_NE(result.error().message.find("nesting"), std::string::npos);
}

TEST(JsonRead, OnlyWhiteSpaceMayFollow) {
  EXPECT_TRUE(parse("{\"a\":1}\r\n"));
  EXPECT_TRUE(parse(" true \t"));
  // Covers a second value after the first, input without a value, trailing commas, and extensions
  // such as comments, `nan` and single quotes.
  const char* bad[] = {"{} {}", "1 x", "", "   ", "{\"a\":1,}", "[1,]", "// c\n1", "nan", "'a'", "\"a\" ,"};
  for (const char* text : bad) EXPECT_FALSE(parse(text)) << text;
}

TEST(JsonRead, GrammarEdges) {
  // Number, literal and structure errors come first, then bad escapes and a raw tab. The last row
  // holds malformed UTF-8: an overlong form, an encoded surrogate, a code point past the Unicode
  // range and a sequence cut short.
  const char* refused[] = {"01",       "-",          "1.",           ".5",         "1e",       "1e+",     "+1",
                           "tru",      "nul",        "[1 2]",        "{\"a\" 1}", "{1:2}",    "[",       "{\"a\":",
                           "\"a",      "\"\\x\"",   "\"\\u12\"",   "\"\\udc00\"", "\"\t\"",  "[1,,2]",  "{,}",
                           "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\""};
  for (const char* text : refused) EXPECT_FALSE(parse(text)) << text;

  EXPECT_EQ(*parse(R"("\/\"\\\b\f\n\r\t")")->as_string(), "/\"\\\b\f\n\r\t");
  EXPECT_EQ(*parse("\"\xe2\x82\xac\xf0\x9f\x98\x80\"")->as_string(), "\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_DOUBLE_EQ(*parse("-1.5e-3")->as_f64(), -0.0015);
  // The text comes back as spelled, with its capital letter and plus sign.
  EXPECT_EQ(parse("1E+2")->number_text(), "1E+2");
  // Only direct elements count, so the object inside the third array adds nothing.
  EXPECT_EQ(parse("[[],{},[{}]]")->as_array()->size(), 3u);
  // This is beyond the range of a double, yet it parses and keeps its kind.
  EXPECT_EQ(parse("1e400")->kind(), Kind::Float);
}

TEST(JsonRead, ErrorsNameLineAndColumn) {
  auto result = parse("{\"a\":1,\n  \"b\": x}");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("at line 2 column 8"), std::string::npos) << result.error().message;
  EXPECT_EQ(result.error().offset, 15u);
}

TEST(JsonRead, ByteOrderMarkRefusedOnlyWhenAsked) {
  const std::string with_mark = "\xEF\xBB\xBF{\"a\":1}";
  auto strict = parse(with_mark, {.refuse_byte_order_mark = true});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().offset, 0u);
  EXPECT_TRUE(parse("{\"a\":1}", {.refuse_byte_order_mark = true}));
  // A mark inside a string is ordinary text.
  EXPECT_TRUE(parse("\"\xEF\xBB\xBF\"", {.refuse_byte_order_mark = true}));
}

TEST(JsonRead, StringsMustBeValidUtf8) {
  EXPECT_FALSE(parse("\"\xff\""));
  // This byte opens a two-byte sequence, and the closing quote cannot serve as its second byte.
  EXPECT_FALSE(parse("\"\xc3\""));
  // The surrogate pair joins into one four-byte character instead of two separate three-byte ones.
  EXPECT_EQ(*parse("\"\\u00e9\\ud83d\\ude00\"")->as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_FALSE(parse("\"\\ud83d\""));  // lone surrogate
  EXPECT_FALSE(parse("\"a\nb\""));      // raw control character
}

TEST(JsonRead, TreeShapeAndOrder) {
  auto value = parse(R"({"b":[1,-2,2.5,null,true,"s"],"a":{}})");
  ASSERT_TRUE(value);
  // Members form a sequence in source order, so `b` stays ahead of `a`.
  const Object& members = *value->as_object();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[1].first, "a");
  const Array& items = *members[0].second.as_array();
  EXPECT_EQ(items[0], Value(1));
  EXPECT_EQ(items[1], Value(-2));
  EXPECT_TRUE(items[3].is_null());
  EXPECT_EQ(items[5], Value("s"));
}

TEST(JsonDocument, ReadsTheSameValuesAsTheTree) {
  // Escapes shrink on the way in; the document's text never outgrows its input.
  std::string escaped;
  // Each round is 20 bytes of escapes that decode to 7 (4 + 2 + 1), so 4000 bytes of input become
  // 1400 bytes of text.
  for (int i = 0; i < 200; ++i) escaped += "\\ud83d\\ude00\\u00e9\\n";
  const std::string text = R"({"s":")" + escaped + R"(","n":[1,-2,2.5e1,null,true,{"k":"v","k":"w"}],"e":{},"a":[]})";
  auto document = parse_document(text);
  ASSERT_TRUE(document);
  Node root = *document;
  // Compares everything at once; the steps below then walk the nodes directly, so that iteration,
  // sizes and kinds are checked without the conversion.
  EXPECT_EQ(root.to_value(), *parse(text));
  ASSERT_EQ(root.size(), 4u);

  std::vector<std::string> keys;
  std::vector<Node> values;
  for (auto [key, member] : root.members()) {
    keys.emplace_back(key);
    values.push_back(member);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"s", "n", "e", "a"}));
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "\xf0\x9f\x98\x80\xc3\xa9\n";
  EXPECT_EQ(values[0].as_string(), expected);

  std::vector<Node> items;
  for (Node item : values[1].items()) items.push_back(item);
  std::vector<Kind> kinds;
  for (Node item : items) kinds.push_back(item.kind());
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::UInt, Kind::Int, Kind::Float, Kind::Null, Kind::Bool, Kind::Object}));
  EXPECT_EQ(items[0].as_u64(), 1u);
  // A negative number gives no unsigned value instead of wrapping round.
  EXPECT_EQ(items[1].as_u64(), std::nullopt);
  EXPECT_EQ(items[5].size(), 2u) << "a repeated key stays visible";
  EXPECT_EQ(values[2].size(), 0u);
  EXPECT_EQ(values[3].items().begin(), values[3].items().end());
  EXPECT_EQ(root.items().begin(), root.items().end()) << "an object has no items";
  EXPECT_FALSE(parse_document("[1,]"));
  // The literal is split because a hex escape takes in every hex digit that follows, and `1` would
  // become part of it.
  EXPECT_FALSE(parse_document("\xEF\xBB\xBF" "1", {.refuse_byte_order_mark = true}));
}

TEST(JsonDocument, ParsingIntoADocumentReusedReadsOnlyTheNewText) {
  // A long document first, then shorter and different ones into the same room:
  // nothing of the earlier text shows through.
  std::string long_text = "[";
  for (int i = 0; i < 1000; ++i) {
    long_text += R"({"id":"peer-)" + std::to_string(i) + R"(","n":)" + std::to_string(i) + "},";
  }
  // The loop leaves a trailing comma, which the grammar refuses; the final `0` closes the list as
  // element 1001.
  long_text += "0]";
  Document document;
  ASSERT_TRUE(parse_document_into(long_text, document));
  EXPECT_EQ(document.root().to_value(), *parse(long_text));
  // The root changes from array to object, string and empty array, so leftovers of an earlier
  // parse would show as a difference.
  for (std::string_view text : {R"({"id":"x","more":[true,null,"\u00e9"]})", R"("short")", "[]"}) {
    ASSERT_TRUE(parse_document_into(text, document)) << text;
    EXPECT_EQ(document.root().to_value(), *parse(text)) << text;
  }
  // A failure says what a fresh parse says and leaves a document that parses anew.
  auto failed = parse_document_into("[1,", document);
  ASSERT_FALSE(failed);
  // Errors are compared whole, so one from a reused document must not depend on what was parsed
  // before.
  EXPECT_EQ(failed.error(), parse_document("[1,").error());
  EXPECT_FALSE(parse_document_into("\xEF\xBB\xBF" "1", document, {.refuse_byte_order_mark = true}));
  ASSERT_TRUE(parse_document_into(R"({"k":2})", document));
  EXPECT_EQ(document.root().to_value(), *parse(R"({"k":2})"));
}

TEST(JsonWrite, CompactDeclarationOrderOrSorted) {
  Value v = Value::object({{"method", "set_access"}, {"access", Value::object({{"shell", "off"}, {"desktop", true}})}});
  EXPECT_EQ(write(v), R"({"method":"set_access","access":{"shell":"off","desktop":true}})");
  // Sorting reaches nested objects too: `desktop` moves ahead of `shell` inside `access`.
  EXPECT_EQ(write_sorted(v), R"({"access":{"desktop":true,"shell":"off"},"method":"set_access"})");
}

TEST(JsonWrite, EscapesAndNumbers) {
  EXPECT_EQ(quote("a\"b\\c\n\x01/\xc3\xa9"), "\"a\\\"b\\\\c\\n\\u0001/\xc3\xa9\"");
  // The fraction is kept so that the number reads back as a float; a bare `1` would read as an
  // integer.
  EXPECT_EQ(write(Value(1.0)), "1.0");
  EXPECT_EQ(write(Value(0.25)), "0.25");
  EXPECT_EQ(write(Value(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(write(Value(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(write(Value::array({})), "[]");
  EXPECT_EQ(write(Value(Object{})), "{}");
}

TEST(JsonWrite, RoundTripKeepsNumberText) {
  // `1e3` and `1.50` show that the source spelling is written back: formatting the numeric value
  // afresh would lose the final zero.
  const char* text = R"({"a":[1,-2,1e3,1.50,"x"],"b":{"c":null,"d":false}})";
  auto value = parse(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(write(*value), text);
}

TEST(JsonReader, OptionalAndRequiredForms) {
  auto value = parse(R"({"s":"x","n":null,"u":7,"b":true,"bad":"7"})");
  auto reader = *ObjectReader::of(*value);
  // The outer layer carries errors and the inner one absence. Null and a missing key both give an
  // empty inner value without an error, which is why the present field below needs two
  // dereferences.
  EXPECT_EQ(*reader.optional_string("n"), std::nullopt);
  EXPECT_EQ(*reader.optional_string("absent"), std::nullopt);
  EXPECT_EQ(**reader.optional_string("s"), "x");
  EXPECT_EQ(*reader.required_u64("u"), 7u);
  EXPECT_TRUE(*reader.required_bool("b"));
  // A string of digits is not converted to a number.
  EXPECT_EQ(reader.required_u64("bad").error().problem, ObjectReader::Problem::WrongType);
  EXPECT_EQ(reader.required("absent").error().problem, ObjectReader::Problem::Missing);
  EXPECT_EQ(ObjectReader::of(Value(1)).error().problem, ObjectReader::Problem::NotAnObject);
}

}  // namespace
}  // namespace corvanta::json
