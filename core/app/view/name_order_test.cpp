#include "core/app/view/name_order.hpp"

#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvanta::app {
namespace {

std::vector<std::string> in_name_order(std::vector<std::string> names, const NameOrder& order = NameOrder()) {
  std::vector<NameOrderKey> keys;
  for (const std::string& name : names) keys.push_back(order.key(name));
  std::vector<std::size_t> at(names.size());
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
  std::ranges::stable_sort(at, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string> out;
  for (std::size_t i : at) out.push_back(names[i]);
  return out;
}

// The tests run under the C locale: case and accents are set aside by the
// order itself there, as a locale with rules would set them aside.
TEST(NameOrder, CountsDigitsByValueAndSetsCaseAndAccentsAside) {
  struct Case {
    const char* what;
    std::vector<std::string> expected;  // given reversed
  };
  const Case cases[] = {
      {"numbers by value", {"Device 1", "Device 2", "Device 9", "Device 10", "Device 100", "Device 101"}},
      {"numbers inside words", {"node2b", "node10a", "node10b"}},
      {"leading zeros: by value, then as written", {"Disk 1", "Disk 02", "Disk 2", "Disk 003", "Disk 10"}},
      {"case decides nothing before the letters do", {"alice", "Bob", "carol", "Dave"}},
      {"equal but for case: by their bytes", {"ALICE", "Alice", "alice"}},
      {"an accent sorts with its base letter", {"Ava", "Émile", "Eve", "Zoë"}},
      {"equal but for accents", {"Emile", "Émile"}},
      {"other scripts' case folds too", {"Ärger", "Ωmega", "ωmegb"}},
      {"a number before words at the same place", {"2 Atlas", "Atlas"}},
      {"a prefix first", {"Device", "Device 1", "Device A"}},
      {"other digits count by value too", {"Node \u0669", "Node 10"}},
      {"empty first", {"", "A"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> given(c.expected.rbegin(), c.expected.rend());
    EXPECT_EQ(in_name_order(given), c.expected) << c.what;
  }
}

// A locale with rules orders the words; digits still count by value and
// case still decides nothing before the letters do. (C.UTF-8 stands in for
// such a locale: its rules are the code points'.)
TEST(NameOrder, UnderALocalesRulesDigitsAndCaseCountAsEver) {
  const char* before = setlocale(LC_COLLATE, nullptr);
  const std::string saved = before ? before : "C";
  if (!setlocale(LC_COLLATE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  const NameOrder rules(true);
  const std::vector<std::string> expected{"alice", "Bob", "Device 2", "device 10", "Device 100"};
  EXPECT_EQ(in_name_order(std::vector<std::string>(expected.rbegin(), expected.rend()), rules), expected);
  setlocale(LC_COLLATE, saved.c_str());
}

TEST(NameOrder, KeepsEqualNamesInPlaceAndToleratesBadBytes) {
  const NameOrder order;
  EXPECT_FALSE(order.key("Birch") < order.key("Birch"));
  // A stable sort keeps the first "Birch" first.
  std::vector<std::string> names{"Birch", "Atlas", "Birch"};
  EXPECT_EQ(in_name_order(names), (std::vector<std::string>{"Atlas", "Birch", "Birch"}));
  // Invalid UTF-8 is ordered by what it shows, and stays apart from the valid name.
  EXPECT_TRUE(order.key("Atlas") < order.key("B\xff"));
  EXPECT_TRUE(order.key("B\xff") < order.key("C"));
  EXPECT_TRUE(order.key("B\xef\xbf\xbd") < order.key("B\xff") || order.key("B\xff") < order.key("B\xef\xbf\xbd"));
}

}  // namespace
}  // namespace corvanta::app
