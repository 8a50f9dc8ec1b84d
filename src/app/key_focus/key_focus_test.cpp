/*
 * Drives a small page of focusable items with key presses, item rebuilds and direct signal writes,
 * then checks the focused key, outlines, bound shortcuts and commands recorded on host nodes.
 * Signal writes go through the harness's `act` before results are read. The exit hook is shared by
 * the whole process, so the fixture empties it around each test, and a test that wants Tab to
 * leave the page installs its own. The popup and no-root tests use a bare harness instead of a
 * page.
 */
#include "src/app/key_focus/key_focus.hpp"

#include <gtest/gtest.h>

#include "src/app/key_focus/focus_test_page.hpp"

namespace corvanta::app::key_focus {
namespace {

using testing::FocusPage;
using testing::PageItem;
using testing::plain;

// Each test decides whether Tab may leave the page.
class KeyFocus : public ::testing::Test {
 protected:
  // The hook is filled only once, so one left by an earlier test would make a later install a
  // no-op and would stop Tab from wrapping in tests that expect it to.
  void SetUp() override { clear_focus_exit_hook_for_testing(); }
  void TearDown() override { clear_focus_exit_hook_for_testing(); }
};

// With no hook, running off an end continues at the other one: Tab from "c" gives "a", and
// Shift+Tab from "a" gives "c".
TEST_F(KeyFocus, TabEntersAtEitherEndAndWrapsWithoutAnExitHook) {
  FocusPage page({plain("a"), plain("b"), plain("c")});
  EXPECT_TRUE(focus_items_present());
  ASSERT_TRUE(page.tab());
  EXPECT_EQ(page.focused(), "a");
  EXPECT_EQ(page.outline("a"), 3.0f);
  EXPECT_EQ(page.outline("b"), 0.0f);
  page.tab();
  page.tab();
  EXPECT_EQ(page.focused(), "c");
  page.tab();
  EXPECT_EQ(page.focused(), "a");
  page.shift_tab();
  EXPECT_EQ(page.focused(), "c");

  // Emptying the signal separates entering the page from stepping: were "c" still focused,
  // Shift+Tab would land on "b".
  page.h.act([&] { page.context.focused.set(std::nullopt); });
  page.shift_tab();
  EXPECT_EQ(page.focused(), "c");
}

TEST_F(KeyFocus, TabPastTheEndCallsTheExitHookAndClearsTheFocus) {
  std::vector<uint8_t> exits;
  install_focus_exit_hook([&](uint8_t direction) { exits.push_back(direction); });
  // Had this hook replaced or joined the first, 99 would show up in `exits`.
  install_focus_exit_hook([&](uint8_t) { exits.push_back(99); });  // the first hook stays
  FocusPage page({plain("a"), plain("b")});
  page.tab();
  page.tab();
  page.tab();
  // The third Tab runs off the end after "b": the hook gets 0 and nothing is focused. The next Tab
  // enters afresh at "a", from where Shift+Tab leaves with 1.
  EXPECT_EQ(page.focused(), std::nullopt);
  EXPECT_EQ(page.outline("b"), 0.0f);
  page.tab();
  EXPECT_EQ(page.focused(), "a");
  page.shift_tab();
  EXPECT_EQ(page.focused(), std::nullopt);
  EXPECT_EQ(exits, (std::vector<uint8_t>{0, 1}));
}

TEST_F(KeyFocus, OnlyTheFocusedItemBindsItsActivationKeys) {
  FocusPage page({plain("a"), plain("b")});
  // Tab and Shift+Tab only, before anything is focused.
  EXPECT_EQ(page.shortcut_count(), 2u);
  EXPECT_FALSE(page.space());
  page.tab();
  page.tab();
  ASSERT_TRUE(page.space());
  EXPECT_EQ(page.activated, (std::vector<std::string>{"b"}));
  // Tab, Shift+Tab, and b's Space and Return.
  EXPECT_EQ(page.shortcut_count(), 4u);
}

TEST_F(KeyFocus, APageWithoutItemsBindsNoTab) {
  FocusPage page(std::vector<PageItem>{});
  EXPECT_EQ(page.shortcut_count(), 0u);
  EXPECT_FALSE(focus_items_present());
  // The root outlives the item changes, so the Tab bindings must come and go with the items alone.
  page.set_items({plain("a")});
  EXPECT_NE(page.shortcut(vyx::KeyKind::Tab), 0u);
  page.set_items({});
  EXPECT_EQ(page.shortcut_count(), 0u);
  EXPECT_FALSE(focus_items_present());
}

TEST_F(KeyFocus, ADefaultButtonTakesFocusAndKeepsTabAmongModalItems) {
  // A hook is installed so that Tab could leave the page; that it still goes round shows the modal
  // layer holding it.
  install_focus_exit_hook([](uint8_t) {});
  PageItem ok{"OK", FocusVariant::Default};
  PageItem cancel{"Cancel", FocusVariant::Default};
  FocusPage page({plain("a"), plain("b")});
  page.tab();
  // Both defaults are created in this one rebuild while "a" has the focus; each takes it in turn,
  // so "Cancel" ends up with it. Tab then visits only "OK" and "Cancel", skipping "a" and "b".
  page.set_items({plain("a"), ok, plain("b"), cancel});
  EXPECT_EQ(page.focused(), "Cancel");  // the last default created wins
  EXPECT_EQ(page.context.modal_count.get_untracked(), 2u);
  page.tab();
  EXPECT_EQ(page.focused(), "OK");
  page.tab();
  EXPECT_EQ(page.focused(), "Cancel");  // never leaves the page
  ASSERT_TRUE(page.enter());
  EXPECT_EQ(page.activated, (std::vector<std::string>{"Cancel"}));

  // A plain item focused by hand binds nothing while the layer lives.
  page.h.act([&] { page.context.focused.set(std::make_shared<const std::string>("a")); });
  EXPECT_FALSE(page.space());
  // With both defaults gone the modal count is 0 again, and "a", still the focused key, gets its
  // bindings back without another Tab.
  page.set_items({plain("a"), plain("b")});
  EXPECT_EQ(page.context.modal_count.get_untracked(), 0u);
  EXPECT_TRUE(page.space());
  EXPECT_EQ(page.activated.back(), "a");
}

TEST_F(KeyFocus, AnItemThatCapturesKeysHoldsTabAndItsActivationKeys) {
  // The page starts empty because `open` has to be made in its harness before the item that refers
  // to it can be described.
  FocusPage page(std::vector<PageItem>{});
  vyx::Signal<bool> open = page.h.signal(false);
  PageItem trigger{"level", FocusVariant::Plain, false, open};
  page.set_items({plain("a"), trigger, plain("c")});
  page.tab();
  page.tab();
  ASSERT_EQ(page.focused(), "level");
  // Opening changes the bindings of an item that is already focused, so the predicate has to be a
  // tracked read; closing must restore them the same way.
  page.h.act([&] { open.set(true); });
  EXPECT_FALSE(page.space());
  page.tab();
  page.shift_tab();
  EXPECT_EQ(page.focused(), "level");
  page.h.act([&] { open.set(false); });
  EXPECT_TRUE(page.space());
  page.tab();
  EXPECT_EQ(page.focused(), "c");
}

TEST_F(KeyFocus, FocusFollowsTheKeyAcrossRebuildsAndDocumentOrder) {
  FocusPage page({plain("a"), plain("b"), plain("c")});
  page.tab();
  page.tab();
  // Rebuilt in another order: "b" keeps the focus, and Tab follows the new
  // document order rather than the registration order.
  page.set_items({plain("c"), plain("b"), plain("a")});
  EXPECT_EQ(page.focused(), "b");
  EXPECT_EQ(page.outline("b"), 3.0f);
  EXPECT_TRUE(page.space());
  // From "b" the new order c, b, a leads to "a"; the old order a, b, c would have led to "c".
  page.tab();
  EXPECT_EQ(page.focused(), "a");

  // Removed for good: no outline, no bindings, Tab starts again at the top.
  page.set_items({plain("c"), plain("b")});
  // The focused key outlives its item. Since no entry matches it, Tab has no place to step from
  // and enters at the first item, "c".
  EXPECT_EQ(page.focused(), "a");
  EXPECT_FALSE(page.space());
  page.tab();
  EXPECT_EQ(page.focused(), "c");
}

TEST_F(KeyFocus, TwoItemsWithOneKeyAreFocusedTogether) {
  FocusPage page({plain("x"), plain("y"), plain("x")});
  page.tab();
  // Both nodes with the key "x" must be counted, so the column's children are walked instead of
  // looking one up by key.
  const vyx::testing::TestNode& column = *page.h.host->node(page.h.host->root().children.at(0));
  int outlined = 0;
  for (uint32_t kid : column.children) outlined += page.h.host->node(kid)->style->outline_width == 3.0f;
  EXPECT_EQ(outlined, 2);
  // The step is taken from the first entry that matches: from the first "x" comes "y", while from
  // the last one Tab would wrap round to "x".
  page.tab();
  EXPECT_EQ(page.focused(), "y");
}

TEST_F(KeyFocus, NativeItemsTakeFocusAndBlurCommands) {
  PageItem field{"name", FocusVariant::Native};
  FocusPage page({plain("a"), field, plain("b")});
  // Commands pile up on the node during the test, so each size check counts all sent so far and
  // the last index is the newest: Blur, Focus, Blur.
  auto commands = [&](const std::string& key) { return page.node(key)->commands; };
  page.tab();  // onto "a": native items are blurred
  ASSERT_EQ(commands("name").size(), 1u);
  EXPECT_TRUE(std::holds_alternative<vyx::cmd::Blur>(commands("name")[0]));
  page.tab();  // onto the field: Focus, and no Blur
  EXPECT_EQ(page.focused(), "name");
  ASSERT_EQ(commands("name").size(), 2u);
  EXPECT_TRUE(std::holds_alternative<vyx::cmd::Focus>(commands("name")[1]));
  EXPECT_FALSE(page.space());  // no activation keys
  page.tab();
  EXPECT_EQ(page.focused(), "b");
  ASSERT_EQ(commands("name").size(), 3u);
  EXPECT_TRUE(std::holds_alternative<vyx::cmd::Blur>(commands("name")[2]));
  EXPECT_EQ(page.outline("name"), 0.0f);

  // A click into the field focuses it; losing GTK focus clears it.
  ASSERT_TRUE(page.h.event(page.node("name")->id, vyx::ViewEventKind::Focus));
  EXPECT_EQ(page.focused(), "name");
  ASSERT_TRUE(page.h.event(page.node("name")->id, vyx::ViewEventKind::Blur));
  EXPECT_EQ(page.focused(), std::nullopt);
}

TEST_F(KeyFocus, FocusEntryRequestsReachTheViewTask) {
  FocusPage page({plain("a"), plain("b"), plain("c")});
  // The page must exist before the requests, because its root installs the sender that they wake.
  request_view_focus(kEnterBackward);
  request_view_focus(kEnterForward);  // the last request wins
  ASSERT_TRUE(page.wakes.try_recv());
  EXPECT_FALSE(page.wakes.try_recv());  // one wake-up for both
  std::optional<uint8_t> pending = take_pending_focus_entry();
  ASSERT_EQ(pending, kEnterForward);
  EXPECT_EQ(take_pending_focus_entry(), std::nullopt);
  // The test plays the view task here: it takes the request first, then applies it inside `act`.
  page.h.act([&] { apply_focus_entry(page.context, *pending); });
  EXPECT_EQ(page.focused(), "a");
  page.h.act([&] { apply_focus_entry(page.context, kEnterBackward); });
  EXPECT_EQ(page.focused(), "c");
  page.h.act([&] { apply_focus_entry(page.context, kClearFocus); });
  EXPECT_EQ(page.focused(), std::nullopt);
}

TEST_F(KeyFocus, FocusInAScrollGroupScrollsTheItemIntoView) {
  std::vector<PageItem> items;
  for (int i = 0; i < 5; ++i) items.push_back(PageItem{"s" + std::to_string(i), FocusVariant::Plain, true});
  // Registered after the group's items but placed before the group.
  items.push_back(plain("top"));
  FocusPage page(items, true);
  // Gathers the targets of every scroll sent to the container so far, so an unchanged list means
  // that the last step did not scroll.
  auto scrolls = [&] {
    std::vector<float> ys;
    for (const vyx::HostCommand& c : page.h.host->node(page.scroll_ref.node())->commands) {
      if (auto* to = std::get_if<vyx::cmd::ScrollTo>(&c)) ys.push_back(to->y);
    }
    return ys;
  };
  page.tab();
  EXPECT_EQ(page.focused(), "top");
  EXPECT_TRUE(scrolls().empty());
  page.tab();  // s0 at the container's top edge: keep 12 px above it, not below 0
  EXPECT_EQ(scrolls(), (std::vector<float>{0}));
  page.tab();  // s1 (30..60 of a 100 px view) shows already
  // With the 12 px margins s1 needs 18 to 72, which lies within 0 to 100, so no command is sent.
  EXPECT_EQ(scrolls().size(), 1u);
  page.tab();  // s2 ends at 90, 2 px into the bottom margin
  // s2 spans 60 to 90; with the margin it needs 102 px of a 100 px view, hence an offset of 2.
  EXPECT_EQ(scrolls(), (std::vector<float>{0, 2}));
}

TEST_F(KeyFocus, OpenPopupsAreCounted) {
  vyx::testing::Harness h;
  vyx::Signal<bool> open = h.signal(false);
  vyx::Signal<std::size_t> counter = h.signal(std::size_t{0});
  h.ctx.root_scope().run([&] { count_open_popups(open, counter); });
  h.act([&] { open.set(true); });
  EXPECT_EQ(counter.get_untracked(), 1u);
  // Setting true again must not count the same popup twice.
  h.act([&] { open.set(true); });
  EXPECT_EQ(counter.get_untracked(), 1u);
  h.act([&] { open.set(false); });
  h.act([&] { counter.set(0); });
  h.act([&] { open.set(true); });
  h.act([&] { open.set(false); });
  EXPECT_EQ(counter.get_untracked(), 0u);

  // A popup that goes away while open counts itself out; a closed one changes nothing.
  vyx::Scope popup = h.ctx.root_scope().run([&] { return vyx::create_scope([&] { count_open_popups(open, counter); }); });
  h.act([&] { open.set(true); });
  // Two counts now follow the same `open`, one in the root scope and one in `popup`. Disposing
  // `popup` takes back only its own, and closing takes back the other.
  EXPECT_EQ(counter.get_untracked(), 2u);
  popup.dispose();
  EXPECT_EQ(counter.get_untracked(), 1u);
  h.act([&] { open.set(false); });
  EXPECT_EQ(counter.get_untracked(), 0u);
}

TEST_F(KeyFocus, WithoutARootElementsStayUnfocusable) {
  vyx::testing::Harness h;
  // The calls are made inside a render function so that they run in a component scope, one with no
  // focus root above it.
  h.mount(vyx::component("Bare", []() -> vyx::RenderFn {
    return [] {
      vyx::Element e = vyx::view().label("a");
      vyx::Element out = make_focusable(e, "a", [] {}, {"space"}, never_captures(), FocusVariant::Plain);
      EXPECT_TRUE(out.same(e));
      EXPECT_TRUE(out.data().extra().refs.empty());
      key_focus_item(vyx::ElementRef(), vyx::ElementRef());
      return out;
    };
  }));
  // The host may have no shortcut list at all, which counts as zero.
  EXPECT_EQ(h.host->shortcuts() ? h.host->shortcuts()->size() : 0u, 0u);
}

}  // namespace
}  // namespace corvanta::app::key_focus
