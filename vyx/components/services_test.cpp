/*
 * Tests the path sort on plain data, then element order and scroll state on pages mounted in a
 * harness. The page tests register the service in a component's setup, change the page or dispatch
 * a host message, and check what the callbacks collected.
 */
#include "vyx/components/services.hpp"

#include <gtest/gtest.h>

#include "vyx/components/controls.hpp"
#include "vyx/testing/harness.hpp"

namespace vyx {
namespace {

using testing::Harness;
using Paths = std::vector<std::optional<std::vector<uint32_t>>>;

TEST(ElementOrder, SortsByPathWithParentsFirstAndUnmountedLast) {
  // {0, 0, 3} comes first, then {0, 1} before its child {0, 1, 5}, then {0, 2}: indices 5, 3, 2,
  // 0. The two absent paths follow as 1 and 4.
  const Paths paths = {{{0, 2}}, std::nullopt, {{0, 1, 5}}, {{0, 1}}, std::nullopt, {{0, 0, 3}}};
  EXPECT_EQ(document_order(paths), (std::vector<std::size_t>{5, 3, 2, 0, 1, 4}));
}

TEST(ElementOrder, ReportsOnlyWhenTheOrderDiffersAndFollowsReorders) {
  Harness h;
  auto order = h.signal(std::vector<std::string>{"a", "b", "c"});
  std::map<std::string, ElementRef> refs = {{"a", {}}, {"b", {}}, {"c", {}}};
  // Registered in the order c, a, b.
  std::vector<std::string> registered = {"c", "a", "b"};
  std::vector<std::vector<std::size_t>> reports;
  h.mount(component("Page", [&] {
    register_element_order(
        [&] {
          std::vector<ElementRef> out;
          for (const auto& k : registered) out.push_back(refs[k]);
          return out;
        },
        [&](std::vector<std::size_t> positions) {
          reports.push_back(positions);
          // Positions index the old list, so the new one is built aside before it replaces it: {1,
          // 2, 0} over c, a, b gives a, b, c.
          std::vector<std::string> next;
          for (std::size_t p : positions) next.push_back(registered[p]);
          registered = next;
        });
    return [&] {
      std::vector<Element> rows;
      // The ref sits on a view inside the keyed row, so a reorder changes its path through the
      // parent, not its place in the row.
      for (const auto& k : order.get()) rows.push_back(row().key(k).child(view().ref(refs[k])));
      return column().children(std::move(rows));
    };
  }));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(registered, (std::vector<std::string>{"a", "b", "c"}));

  h.act([&] { order.set({"b", "c", "a"}); });
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(registered, (std::vector<std::string>{"b", "c", "a"}));
  // A re-render that moves nothing reports nothing.
  h.act([&] { order.set({"b", "c", "a"}); });
  // `registered` already matches the page, so even a new sort yields 0, 1, 2 and `apply` is not
  // called.
  EXPECT_EQ(reports.size(), 2u);
}

TEST(ScrollState, ReportsOffsetAndVisibleHeight) {
  Harness h;
  ElementRef scroller;
  std::vector<std::pair<float, float>> seen;
  h.mount(component("Page", [&] {
    // The scroller is not mounted yet at this point; reports start once a flush finds it mounted
    // with a scroll state.
    on_scroll_state(scroller, [&](float offset, float visible) { seen.emplace_back(offset, visible); });
    return [&] {
      std::vector<Element> rows;
      // Twenty rows of 30 make a content height of 600 in a viewport of 120, which leaves room for
      // the offset of 240 used below.
      for (int i = 0; i < 20; ++i) rows.push_back(view(Styles().height(30)));
      return column().child(scroll_area(std::move(rows), scroller, false, Styles().height(120)));
    };
  }));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (std::pair<float, float>{0, 120}));
  bool content_sent = false;
  for (const OpBatch& batch : h.host->batches) {
    for (const HostOp& op : batch) {
      auto* c = std::get_if<op::SetContentSize>(&op);
      // Each size sent for the scroller overwrites the result, so the last one must be the right
      // one.
      if (c && c->id == scroller.node()) content_sent = c->height == 600 && c->width == 400;
    }
  }
  EXPECT_TRUE(content_sent);
  h.dispatch(msg::ScrollOffset{scroller.node(), 0, 0, 240});
  EXPECT_EQ(seen.back(), (std::pair<float, float>{240, 120}));
  std::optional<Rect> rect;
  // The measurement is asked for inside the root scope, and its result is checked only after an
  // update.
  h.ctx.root_scope().run([&] { scroller.measure([&](std::optional<Rect> r) { rect = r; }); });
  h.update();
  ASSERT_TRUE(rect);
  EXPECT_FLOAT_EQ(rect->height, 120);
}

}  // namespace
}  // namespace vyx
