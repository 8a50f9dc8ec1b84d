#include <gtest/gtest.h>

#include "vyx/components/controls.hpp"
#include "vyx/components/popups.hpp"
#include "vyx/engine/key_bindings.hpp"
#include "vyx/testing/harness.hpp"

namespace vyx {
namespace {

using testing::Harness;

TEST(Controls, ButtonPressRunsItsActionUnlessDisabled) {
  Harness h;
  int presses = 0;
  auto enabled = h.signal(true);
  h.mount(component("Page", [&] {
    return [&] {
      return column().child(button({.label = "Save",
                                    .on_press = [&] { ++presses; },
                                    .disabled = !enabled.get(),
                                    .disabled_reason = "Nothing changed"}));
    };
  }));
  const testing::TestNode* b = h.labelled("Save");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->props->role, *accessibility_role("button"));
  EXPECT_EQ(h.host->text_of(h.host->node(b->children[0])->children[0]), "Save");
  h.event(b->id, ViewEventKind::Press);
  EXPECT_EQ(presses, 1);

  h.act([&] { enabled.set(false); });
  const testing::TestNode* off = h.labelled("Save. Nothing changed");
  ASSERT_NE(off, nullptr);
  EXPECT_FLOAT_EQ(off->style->opacity, 0.45f);
  EXPECT_FALSE(off->events.has(ViewEventKind::Press));
  h.event(off->id, ViewEventKind::Press);
  EXPECT_EQ(presses, 1);
}

TEST(Controls, CheckboxAndSwitchFlipTheirSignals) {
  Harness h;
  auto checked = h.signal(false);
  auto on = h.signal(true);
  h.mount(component("Page", [&] {
    return [&] { return column().child(checkbox(checked, "Remember")).child(toggle_switch(on, "Launch")); };
  }));
  const testing::TestNode* box = h.labelled("Remember");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->props->checked, CheckState::False);
  h.event(box->id, ViewEventKind::Press);
  EXPECT_TRUE(checked.get_untracked());
  EXPECT_EQ(h.labelled("Remember")->props->checked, CheckState::True);

  const testing::TestNode* sw = h.labelled("Launch");
  ASSERT_NE(sw, nullptr);
  uint32_t track = sw->children[0];
  uint32_t thumb = h.host->node(track)->children[0];
  EXPECT_FLOAT_EQ(h.host->node(thumb)->frame.x, 16);
  h.event(sw->id, ViewEventKind::Press);
  EXPECT_FALSE(on.get_untracked());
  // The same views, the thumb moved to the start.
  EXPECT_EQ(h.labelled("Launch")->id, sw->id);
  EXPECT_FLOAT_EQ(h.host->node(thumb)->frame.x, 2);
}

TEST(Controls, TextFieldFollowsTheHostsValueProtocol) {
  Harness h;
  auto value = h.signal(std::string());
  std::string submitted;
  ElementRef input;
  h.mount(component("Page", [&] {
    return [&] {
      return column().child(text_field(value, {.placeholder = "Name",
                                               .on_submit = [&](const std::string& s) { submitted = s; },
                                               .ref = input,
                                               .secure = true}));
    };
  }));
  ASSERT_TRUE(input.mounted());
  const testing::TestNode* field = h.host->node(input.node());
  // The host draws the placeholder from the field's props.
  ASSERT_TRUE(field->input_props);
  EXPECT_EQ(field->input_props->placeholder, "Name");
  EXPECT_TRUE(field->input_props->secure);
  EXPECT_EQ(field->input_props->text_style.font_size, control_theme().font_size);
  EXPECT_EQ(h.host->find_text("Name"), nullptr);

  std::size_t batches = h.host->batches.size();
  for (std::string typed : {"A", "Ad", "Ada", "Adam", "Adams"}) {
    h.host->type_text(input.node(), typed);
    h.update();
  }
  EXPECT_EQ(value.get_untracked(), "Adams");
  // The host already shows what was typed: no value is sent back to it.
  for (std::size_t i = batches; i < h.host->batches.size(); ++i) {
    for (const HostOp& op : h.host->batches[i]) EXPECT_FALSE(std::holds_alternative<op::SetTextInputValue>(op));
  }
  EXPECT_TRUE(h.event(input.node(), ViewEventKind::SubmitEditing, text_change_value({"Adams", 5})));
  EXPECT_EQ(submitted, "Adams");
  // The page clears the field after five changes: the value carries the
  // host's count, so the host takes it.
  h.act([&] { value.set(""); });
  EXPECT_EQ(field->input_value, "");
}

TEST(Controls, TextFieldValueOlderThanTheUsersChangeIsDropped) {
  Harness h;
  auto value = h.signal(std::string("a"));
  ElementRef input;
  h.mount(component("Page", [&] { return [&] { return text_field(value, {.ref = input}); }; }));
  uint32_t id = input.node();
  h.host->type_text(id, "ab");
  h.update();
  // The user typed again, but the engine has not seen it yet when the page
  // sets a value: that value answers change 1 and the host keeps "abc".
  h.host->type_text(id, "abc");
  h.act([&] { value.set("reset"); });
  EXPECT_EQ(h.host->node(id)->input_value, "abc");
  EXPECT_EQ(value.get_untracked(), "abc");
}

TEST(Popups, SelectOpensALayerChoosesAndCloses) {
  Harness h;
  auto selected = h.signal(std::size_t{0});
  auto open = h.signal(false);
  h.mount(component("Page", [&] {
    return [&] { return column().child(select({"Read", "Write", "Admin"}, selected, open)); };
  }));
  const testing::TestNode* trigger = h.labelled("Read");
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(trigger->props->expanded, false);
  h.event(trigger->id, ViewEventKind::Press);
  EXPECT_TRUE(open.get_untracked());
  const testing::TestNode* write = h.labelled("Write");
  ASSERT_NE(write, nullptr);
  // The list opens in a layer over the whole root, under the trigger.
  const testing::TestNode* list = h.host->node(write->parent);
  const testing::TestNode* over = h.host->node(list->parent);
  EXPECT_EQ(over->kind, ViewKind::NavigationLayer);
  EXPECT_EQ(over->frame, (Rect{0, 0, 400, 300}));
  std::optional<Rect> at = h.reconciler->rect_of(trigger->id);
  ASSERT_TRUE(at);
  EXPECT_FLOAT_EQ(list->frame.x, at->x);
  EXPECT_FLOAT_EQ(list->frame.y, at->y + at->height + 4);
  // A press beside the list closes it.
  EXPECT_TRUE(h.host->press_at(390, 290));
  h.update();
  EXPECT_FALSE(open.get_untracked());
  h.event(trigger->id, ViewEventKind::Press);
  write = h.labelled("Write");
  ASSERT_NE(write, nullptr);
  h.event(write->id, ViewEventKind::Press);
  EXPECT_EQ(selected.get_untracked(), 1u);
  EXPECT_FALSE(open.get_untracked());
  EXPECT_EQ(h.labelled("Admin"), nullptr);
  ASSERT_NE(h.labelled("Write"), nullptr);

  // A press between the options leaves the list open.
  h.event(h.labelled("Write")->id, ViewEventKind::Press);
  const uint32_t list_id = h.host->node(h.labelled("Admin")->parent)->id;
  Rect list_box = h.host->root_rect(list_id);
  EXPECT_EQ(h.host->press_target(list_box.x + 2, list_box.y + 2), list_id);
  h.host->press_at(list_box.x + 2, list_box.y + 2);
  h.update();
  EXPECT_TRUE(open.get_untracked());

  // The host's close request leaves the choice alone; so do the keys, bound
  // only while the list is open, when Escape closes it.
  auto key = [&](const std::string& name) {
    for (const KeyBinding& b : h.ctx.key_bindings()->bindings()) {
      if (*b.name == name) {
        h.ctx.key_bindings()->fire(b.id);
        h.update();
        return true;
      }
    }
    return false;
  };
  EXPECT_EQ(h.ctx.key_bindings()->bindings().size(), 4u);
  const testing::TestNode* layer_node = h.host->node(h.host->node(h.labelled("Admin")->parent)->parent);
  h.event(layer_node->id, ViewEventKind::RequestClose);
  EXPECT_FALSE(open.get_untracked());
  EXPECT_TRUE(h.ctx.key_bindings()->bindings().empty());
  h.act([&] { open.set(true); });
  ASSERT_TRUE(key("down"));
  ASSERT_TRUE(key("escape"));
  EXPECT_FALSE(open.get_untracked());
  EXPECT_EQ(selected.get_untracked(), 1u);

  // Down and Enter pick the option after the current one; Up stops at the first.
  h.act([&] { open.set(true); });
  ASSERT_TRUE(key("down"));
  ASSERT_TRUE(key("down"));  // stays on the last
  ASSERT_TRUE(key("enter"));
  EXPECT_EQ(selected.get_untracked(), 2u);
  EXPECT_FALSE(open.get_untracked());
  h.act([&] { open.set(true); });
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(key("up"));
  ASSERT_TRUE(key("enter"));
  EXPECT_EQ(selected.get_untracked(), 0u);
}

TEST(Popups, TooltipShowsWhileHovered) {
  Harness h;
  h.mount(column().child(with_tooltip(text("?"), "More about this")));
  const testing::TestNode* q = h.host->find_text("?");
  ASSERT_NE(q, nullptr);
  uint32_t wrapper = q->parent;
  EXPECT_EQ(h.host->find_text("More about this"), nullptr);
  h.event(wrapper, ViewEventKind::MouseEnter);
  ASSERT_NE(h.host->find_text("More about this"), nullptr);
  h.event(wrapper, ViewEventKind::MouseLeave);
  EXPECT_EQ(h.host->find_text("More about this"), nullptr);
}

// A bubble of the caller's own making, and a wrapper that grows with its row.
TEST(Popups, TooltipWithElementContentKeepsTheWrappersStyle) {
  Harness h;
  Element bubble = view(Styles().padding(5)).id("bubble").child(text("First")).child(text("Second"));
  h.mount(row().child(with_tooltip(text("?"), std::move(bubble), Styles().grow(1))));
  const testing::TestNode& wrapper = *h.host->node(h.host->find_text("?")->parent);
  EXPECT_EQ(wrapper.frame.width, 400);  // grown to the harness's width
  h.event(wrapper.id, ViewEventKind::MouseEnter);
  const testing::TestNode* second = h.host->find_text("Second");
  ASSERT_NE(second, nullptr);
  const testing::TestNode& shown = *h.host->node(second->parent);
  ASSERT_TRUE(shown.props && shown.props->identifier);
  EXPECT_EQ(*shown.props->identifier, "bubble");
  EXPECT_EQ(wrapper.frame.width, 400);
}

}  // namespace
}  // namespace vyx
