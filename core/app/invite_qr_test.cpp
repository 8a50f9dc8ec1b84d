/*
 * Checks the SVG text from invite_qr_svg: the symbol size at both ends of the length limit, then
 * the drawing order and exact markup. Sizes are read back through view_box.
 */
#include "core/app/invite_qr.hpp"

#include <gtest/gtest.h>

namespace corvanta::app {
namespace {

// The 9 is the length of "viewBox='"; the result runs up to the closing quote, such as "0 0 23
// 23".
std::string view_box(const std::string& svg) {
  size_t at = svg.find("viewBox='");
  return svg.substr(at + 9, svg.find('\'', at + 9) - at - 9);
}

TEST(InviteQr, SymbolSizeFollowsTheLinkLength) {
  EXPECT_FALSE(invite_qr_svg(""));
  EXPECT_FALSE(invite_qr_svg(std::string(1274, 'a')));
  struct Case {
    std::string link;
    std::string view_box;
  };
  // A version v symbol is 17 + 4v modules wide, plus one quiet module per side: version 1 gives 21
  // + 2 = 23. The NUL row passes its length, since the literal alone would end at "a".
  const Case cases[] = {
      {"abcdefg", "0 0 23 23"},                           // version 1
      {"corvanta://abc", "0 0 27 27"},                    // version 2
      {std::string(1273, '\xe9'), "0 0 179 179"},         // version 40, byte mode only
      {"corvanta://r?n=Home&k=" + std::string(1251, 'k'), "0 0 179 179"},
      {std::string("a\0b", 3), "0 0 23 23"},
  };
  for (const auto& c : cases) {
    auto svg = invite_qr_svg(c.link);
    ASSERT_TRUE(svg) << c.link.size();
    EXPECT_EQ(view_box(*svg), c.view_box) << c.link.size();
  }
}

TEST(InviteQr, DrawsDarkModulesAsUnitSquaresInRowOrder) {
  const std::string link = "corvanta://r?n=home&h=&k=abc&t=def&g=ghi";
  auto svg = invite_qr_svg(link);
  ASSERT_TRUE(svg);
  const std::string head =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 ";
  EXPECT_TRUE(svg->starts_with(head));
  // Skips "0 0 " and takes the width, up to the next space.
  const std::string side = view_box(*svg).substr(4, view_box(*svg).find(' ', 4) - 4);
  EXPECT_NE(svg->find("' shape-rendering='crispEdges'><rect width='" + side + "' height='" + side +
                      "' fill='#ffffff'/><path fill='#000000' d='M1 1h1v1h-1zM2 1h1v1h-1z"),
            std::string::npos);
  EXPECT_TRUE(svg->ends_with("h1v1h-1z'/></svg>"));
  EXPECT_EQ(svg->find('\n'), std::string::npos);
  EXPECT_EQ(invite_qr_svg(link), svg);
}

}  // namespace
}  // namespace corvanta::app
