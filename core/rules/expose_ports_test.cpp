/*
 * Exercises the `expose_ports` rules from both ends: the parsing steps on their own, full
 * validation with its exact messages, and the writer. Written entries are fed back into the
 * parser, because the two sides have to agree on separators and suffixes.
 */
#include "core/rules/expose_ports.hpp"

#include <gtest/gtest.h>

namespace corvanta::rules {
namespace {

using Entries = std::vector<std::string>;

// Folds success and failure into one string, so a single table can hold both kinds of case.
std::string problem(const Entries& entries) {
  auto result = validate_expose_ports(entries);
  return result ? "valid" : result.error();
}

// Messages quote the entry after its level suffix is removed, hence `80` for `80@member`. An
// unknown suffix is not removed and shows up in the port error. In the last case `bad` is reported
// rather than the repeated 22, because checking stops at the first problem.
TEST(ExposePorts, Validation) {
  struct Case {
    Entries entries;
    std::string expected;
  };
  const Case cases[] = {
      {{"22, 8080@admin\nhttps://8443=Admin:/admin@member", "all"}, "valid"},
      {{"ALL@owner", "host:+443", "8080=:/x"}, "valid"},
      {{}, "valid"},
      {{"22", "ssh:22"}, "port 22 is exposed more than once (in 'ssh:22')"},
      {{"80@admin, 80@member"}, "port 80 is exposed more than once (in '80')"},
      {{"0"}, "invalid port in '0'"},
      {{"65536"}, "invalid port in '65536'"},
      {{"-1"}, "invalid port in '-1'"},
      {{"+"}, "invalid port in '+'"},
      {{"http://"}, "invalid port in 'http://'"},
      {{"web=x"}, "invalid port in 'web=x'"},
      {{"8080@nobody"}, "invalid port in '8080@nobody'"},
      {{"8080="}, "'8080=' names no service after '='"},
      {{"8080= : "}, "'8080= :' names no service after '='"},
      {{"22\r\n80"}, "invalid port in '22\r'"},
      {{"22", "bad", "22"}, "invalid port in 'bad'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(problem(c.entries), c.expected) << testing::PrintToString(c.entries);
  }
}

TEST(ExposePorts, SplitPortList) {
  // The carriage return is not trimmed, which is why validation refuses text with Windows line
  // ends.
  EXPECT_EQ(split_port_list("22\r\n80"), (Entries{"22\r", "80"}));
  EXPECT_EQ(split_port_list(" 22 ,, \n 8080@admin ,"), (Entries{"22", "8080@admin"}));
  EXPECT_EQ(split_port_list(""), Entries{});
}

TEST(ExposePorts, SplitAccessSuffix) {
  using Split = std::pair<std::string, std::optional<AccessLevel>>;
  // Only the last `@` is considered, so an earlier one stays in the entry.
  EXPECT_EQ(split_access_suffix("a@b@admin"), (Split{"a@b", AccessLevel::Admin}));
  EXPECT_EQ(split_access_suffix("8080 @off"), (Split{"8080", AccessLevel::Off}));
  EXPECT_EQ(split_access_suffix("8080@Admin"), (Split{"8080@Admin", std::nullopt}));
  // The blank after the word makes it differ from `admin`, so nothing is split off.
  EXPECT_EQ(split_access_suffix("8080@admin "), (Split{"8080@admin ", std::nullopt}));
  EXPECT_EQ(split_access_suffix("8080"), (Split{"8080", std::nullopt}));
}

TEST(ExposePorts, PortAndService) {
  EXPECT_EQ(parse_exposed_port("https://host:8443=Web:/a"), 8443);
  EXPECT_EQ(parse_exposed_port("+22"), 22);
  EXPECT_EQ(parse_exposed_port("65535"), 65535);
  EXPECT_EQ(parse_exposed_port("++22"), std::nullopt);
  // Schemes are matched in lower case only. Here the text after the last colon is `//22`, which is
  // not a number.
  EXPECT_EQ(parse_exposed_port("HTTP://22"), std::nullopt);
  EXPECT_EQ(parse_exposed_service("8080"), std::nullopt);
  EXPECT_EQ(parse_exposed_service("http://8080= Web : /a:b "), (ExposedService{"Web", "/a:b"}));
  EXPECT_EQ(parse_exposed_service("8080=Web"), (ExposedService{"Web", ""}));
}

TEST(ExposePorts, FormatWebServiceEntry) {
  // The comma turns into a space next to the one already there, hence the two spaces.
  EXPECT_EQ(format_web_service_entry({8443, "Admin, main", "/a,b", true, std::nullopt}),
            "https://8443=Admin  main:/a%2Cb");
  // A blank name trims to nothing, so no `=` is written. The Admin level given here does not
  // appear in the entry either.
  EXPECT_EQ(format_web_service_entry({80, " ", "", false, AccessLevel::Admin}), "http://80");
  EXPECT_EQ(format_web_service_entry({80, "", "/x", false, std::nullopt}), "http://80=:/x");
  EXPECT_EQ(format_web_service_entry({81, "a:b", "", false, std::nullopt}), "http://81=a b");
  // A trailing "@level" in a name or path must not turn into an access level.
  EXPECT_EQ(format_web_service_entry({80, "", "/a@member", false, std::nullopt}), "http://80=:/a%40member");
  EXPECT_EQ(format_web_service_entry({80, "ops@admin", "", false, std::nullopt}), "http://80=ops admin");
  // `y` is not a level word, so both `@` signs can stay as they are.
  EXPECT_EQ(format_web_service_entry({80, "me@home", "/x@y", false, std::nullopt}), "http://80=me@home:/x@y");
  // The third path ends in two level words; escaping the last `@` must not expose the first as a
  // suffix.
  for (const char* path : {"/a@member", "/b@owner", "/c@admin@off"}) {
    EXPECT_EQ(split_access_suffix(format_web_service_entry({80, "", path, false, std::nullopt})).second, std::nullopt);
  }
  // What is written must pass the checks it will meet later.
  EXPECT_EQ(problem({format_web_service_entry({8443, "Admin, main", "/a,b", true, std::nullopt})}), "valid");
}

}  // namespace
}  // namespace corvanta::rules
