// A stack of screens: pushes and pops from the page, back steps of the user,
// and only the top screen taking presses.
#include "vyx/components/navigation_stack.hpp"

#include <gtest/gtest.h>

#include "vyx/testing/harness.hpp"

namespace vyx {
namespace {

using testing::Harness;

struct StackPage {
  Harness h{300, 200};
  Signal<std::vector<std::string>> routes = h.signal(std::vector<std::string>{"home"});
  std::vector<std::string> pressed;

  StackPage() {
    h.mount(column(Styles().padding(10)).child(navigation_stack(
        routes,
        [this](const std::string& route) {
          return column().child(
              view(Styles().size(100, 30)).label(route).on_press([this, route] { pressed.push_back(route); }));
        },
        Styles().grow())));
  }
  const testing::TestNode& container() const { return *h.host->node(h.host->node(h.host->root().children[0])->children[0]); }
  std::vector<ViewKind> screen_kinds() const {
    std::vector<ViewKind> out;
    for (uint32_t id : container().children) out.push_back(h.host->node(id)->kind);
    return out;
  }
};

TEST(NavigationStack, PushesAndPopsScreensThatFillTheContainer) {
  StackPage page;
  EXPECT_EQ(page.container().kind, ViewKind::NavigationContainer);
  EXPECT_EQ(page.container().frame, (Rect{10, 10, 280, 180}));
  page.h.act([&] { push_route(page.routes, "details"); });
  ASSERT_EQ(page.screen_kinds(), (std::vector<ViewKind>{ViewKind::NavigationScreen, ViewKind::NavigationScreen}));
  for (uint32_t id : page.container().children) EXPECT_EQ(page.h.host->node(id)->frame, (Rect{0, 0, 280, 180}));

  // Only the top screen is shown: a press where both have a button reaches the top one.
  EXPECT_TRUE(page.h.host->press_at(30, 20));
  page.h.update();
  EXPECT_EQ(page.pressed, (std::vector<std::string>{"details"}));

  page.h.act([&] { pop_route(page.routes); });
  EXPECT_EQ(page.screen_kinds().size(), 1u);
  page.h.act([&] { pop_route(page.routes); });  // the last screen stays
  EXPECT_EQ(page.routes.get_untracked(), (std::vector<std::string>{"home"}));
}

TEST(NavigationStack, ABackStepOfTheUserPopsTheTopScreen) {
  StackPage page;
  EXPECT_FALSE(page.h.host->navigate_back());  // one screen: nothing to go back to
  page.h.act([&] {
    push_route(page.routes, "details");
    push_route(page.routes, "more");
  });
  ASSERT_TRUE(page.h.host->navigate_back());
  page.h.update();
  EXPECT_EQ(page.routes.get_untracked(), (std::vector<std::string>{"home", "details"}));
  EXPECT_EQ(page.screen_kinds().size(), 2u);
  EXPECT_TRUE(page.h.host->press_at(30, 20));
  page.h.update();
  EXPECT_EQ(page.pressed, (std::vector<std::string>{"details"}));
}

}  // namespace
}  // namespace vyx
