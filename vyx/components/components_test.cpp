#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "vyx/components/controls.hpp"
#include "vyx/components/popups.hpp"
#include "vyx/engine/key_bindings.hpp"
#include "vyx/reactive/fault.hpp"
#include "vyx/testing/harness.hpp"

namespace vyx {
namespace {

using testing::Harness;

// Fires the key binding named `name`, as the host does for a key press.
bool fire_bound_key(Harness& h, const std::string& name) {
  for (const KeyBinding& b : h.ctx.key_bindings()->bindings()) {
    if (*b.name == name) {
      h.ctx.key_bindings()->fire(b.id);
      h.update();
      return true;
    }
  }
  return false;
}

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
  EXPECT_FLOAT_EQ(list->frame.x, std::max(at->x, 6.0f));  // kept off the window's edge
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
  auto key = [&](const std::string& name) { return fire_bound_key(h, name); };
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

// Option records: the caller's trigger and rows, the option class, disabled
// options the pointer and the keys pass over, a fixed width.
TEST(Popups, SelectOfRecordsDrawsTheCallersPartsAndSkipsDisabledOptions) {
  Harness h;
  auto value = h.signal(std::optional<std::string>("owner"));
  auto open = h.signal(false);
  auto disabled = h.signal(false);
  std::vector<std::string> chosen;
  h.mount(component("Page", [&] {
    return [&] {
      SelectProps props;
      props.options = {{"off", "Off"}, {"owner", "Owner"}, {"admin", "Admins", true}, {"member", "Members"}};
      props.value = value.get();
      props.on_change = [&](const std::string& v) {
        chosen.push_back(v);
        value.set(v);
      };
      props.trigger = row().id("trigger").child(text("level " + value.get().value_or("-")));
      props.render_option = [](const SelectOption& option, bool current) {
        return text(option.label + (current ? " *" : ""));
      };
      props.option_class = "rounded-md focus:bg-black/8 dark:focus:bg-white/8 disabled:opacity-50";
      props.open = open;
      props.disabled = disabled.get();
      props.width = 130;
      return row().child(select(std::move(props))).child(view(Styles().grow(1)));
    };
  }));
  const testing::TestNode* trigger = h.labelled("Owner");
  ASSERT_NE(trigger, nullptr);
  ASSERT_NE(h.host->find_text("level owner"), nullptr);
  EXPECT_EQ(h.host->node(trigger->parent)->frame.width, 130);
  h.event(trigger->id, ViewEventKind::Press);
  ASSERT_TRUE(open.get_untracked());
  ASSERT_NE(h.host->find_text("Owner *"), nullptr);
  ASSERT_NE(h.host->find_text("Members"), nullptr);

  // The rows carry the class; the keys start on the current option.
  auto option_row = [&](const std::string& label) { return h.host->node(h.host->find_text(label)->parent); };
  EXPECT_EQ(option_row("Off")->style->corner_radius.top_left, 6);
  EXPECT_EQ(option_row("Owner *")->style->background.rgba, 0x00000014u);
  EXPECT_FALSE(option_row("Off")->style->background.present);
  const testing::TestNode* admins = option_row("Admins");
  EXPECT_FLOAT_EQ(admins->style->opacity, 0.5f);
  EXPECT_FALSE(admins->events.has(ViewEventKind::Press));
  EXPECT_FALSE(h.event(admins->id, ViewEventKind::MouseEnter));

  auto key = [&](const std::string& name) { return fire_bound_key(h, name); };
  // Down passes over the disabled Admins to Members.
  ASSERT_TRUE(key("down"));
  EXPECT_EQ(option_row("Members")->style->background.rgba, 0x00000014u);
  EXPECT_FALSE(option_row("Owner *")->style->background.present);
  ASSERT_TRUE(key("down"));  // the last stays lit
  ASSERT_TRUE(key("up"));
  EXPECT_EQ(option_row("Owner *")->style->background.rgba, 0x00000014u);
  // The pointer lights the row it is over.
  EXPECT_TRUE(h.event(option_row("Off")->id, ViewEventKind::MouseEnter));
  EXPECT_EQ(option_row("Off")->style->background.rgba, 0x00000014u);
  ASSERT_TRUE(key("enter"));
  EXPECT_EQ(chosen, std::vector<std::string>{"off"});
  EXPECT_FALSE(open.get_untracked());
  ASSERT_NE(h.host->find_text("level off"), nullptr);
  ASSERT_NE(h.labelled("Off"), nullptr);

  // A press on an option chooses it, the current one too.
  h.act([&] { open.set(true); });
  h.event(option_row("Off *")->id, ViewEventKind::Press);
  h.act([&] { open.set(true); });
  h.event(option_row("Members")->id, ViewEventKind::Press);
  EXPECT_EQ(chosen, (std::vector<std::string>{"off", "off", "member"}));

  // A value no option has shows no current option.
  h.act([&] { value.set("everyone"); });
  const testing::TestNode* unknown = h.host->node(h.host->node(h.host->find_text("level everyone")->parent)->parent);
  ASSERT_TRUE(unknown->props && unknown->props->label);
  EXPECT_EQ(*unknown->props->label, "");

  // A disabled select closes its list and takes no press.
  h.act([&] { open.set(true); });
  ASSERT_NE(h.host->find_text("Members"), nullptr);
  h.act([&] { disabled.set(true); });
  EXPECT_FALSE(open.get_untracked());
  EXPECT_EQ(h.host->find_text("Members"), nullptr);
  EXPECT_TRUE(h.ctx.key_bindings()->bindings().empty());
  EXPECT_FALSE(h.event(unknown->id, ViewEventKind::Press));
  EXPECT_FLOAT_EQ(h.host->node(unknown->id)->style->opacity, 0.45f);
}

// While the list is open the lit option holds the window's focus, so that a
// screen reader names each option the keys reach: the current one first,
// then the next enabled one; the trigger, not an option, keeps its focus.
TEST(Popups, TheLitOptionTakesTheWindowsFocusForAScreenReader) {
  Harness h;
  auto open = h.signal(false);
  h.mount(component("Page", [&] {
    return [&] {
      SelectProps props;
      props.options = {{"off", "Off"}, {"owner", "Owner"}, {"admin", "Admins", true}, {"member", "Members"}};
      props.value = "owner";
      props.open = open;
      props.accessible_label = "Shell";
      return column().child(select(std::move(props)));
    };
  }));
  auto focus_commands = [&](const testing::TestNode* node) {
    return std::count_if(node->commands.begin(), node->commands.end(),
                         [](const HostCommand& c) { return std::holds_alternative<cmd::AccessibilityFocus>(c); });
  };
  const testing::TestNode* trigger = h.labelled("Shell");
  ASSERT_NE(trigger, nullptr);
  h.event(trigger->id, ViewEventKind::Press);
  h.update();
  const testing::TestNode* owner = h.labelled("Owner");
  const testing::TestNode* members = h.labelled("Members");
  ASSERT_TRUE(owner && members);
  for (const char* label : {"Off", "Owner", "Members"}) {
    EXPECT_TRUE(h.labelled(label)->props->focusable) << label;
  }
  EXPECT_EQ(focus_commands(owner), 1) << "the current option, once";
  EXPECT_EQ(focus_commands(members), 0);
  ASSERT_TRUE(fire_bound_key(h, "down"));
  h.update();
  EXPECT_EQ(focus_commands(h.labelled("Members")), 1) << "past the disabled Admins";
  EXPECT_EQ(focus_commands(h.labelled("Admins")), 0);
  EXPECT_EQ(focus_commands(h.labelled("Owner")), 1);
  ASSERT_TRUE(fire_bound_key(h, "escape"));
  h.update();
  EXPECT_EQ(h.labelled("Members"), nullptr);
  EXPECT_EQ(focus_commands(h.host->node(trigger->id)), 0);
}

TEST(Popups, SelectListTakesTheCallersLookAndABadClassLeavesRowsPlain) {
  std::vector<std::string> faults;
  set_fault_log([&](const std::string& line) { faults.push_back(line); });
  Harness h;
  auto open = h.signal(true);
  h.mount(component("Page", [&] {
    return [&] {
      SelectProps props;
      props.options = {{"a", "Alpha"}, {"b", "Beta"}};
      props.option_class = "rounded-md focus:bg-teal";
      props.list_style = Styles().width(260).padding(5).corner_radius(10);
      props.open = open;
      return column().child(select(std::move(props)));
    };
  }));
  set_fault_log({});
  const testing::TestNode* alpha = h.host->node(h.host->node(h.host->find_text("Alpha")->parent)->parent);
  const testing::TestNode* list = h.host->node(alpha->parent);
  EXPECT_EQ(list->frame.width, 260);
  EXPECT_EQ(list->style->corner_radius.top_left, 10);
  EXPECT_EQ(alpha->style->corner_radius.top_left, 0);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("focus:bg-teal"), std::string::npos) << faults[0];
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

// A select in the window's bottom-right corner opens its list above the
// trigger and moved left: never cut by the window's edge.
TEST(Popups, ASelectListStaysInsideTheWindow) {
  Harness h;
  auto open = h.signal(false);
  h.mount(component("Page", [&] {
    return [&] {
      SelectProps props;
      for (const char* o : {"Read", "Write", "Admin"}) props.options.push_back({o, o});
      props.value = "Read";
      props.open = open;
      props.list_style = Styles().width(260).padding(4);
      props.width = 110;
      return row(Styles().size(400, 300).justify(Justify::End).align_items(Align::End)).child(select(std::move(props)));
    };
  }));
  h.event(h.labelled("Read")->id, ViewEventKind::Press);
  const testing::TestNode* admin = h.labelled("Admin");
  ASSERT_NE(admin, nullptr);
  const Rect list = h.host->root_rect(admin->parent);
  const std::optional<Rect> at = h.reconciler->rect_of(h.labelled("Read")->id);
  ASSERT_TRUE(at);
  EXPECT_GE(list.x, 0);
  EXPECT_LE(list.x + list.width, 400);
  EXPECT_EQ(list.width, 260);
  EXPECT_LE(list.y + list.height, at->y) << "above the trigger";
  EXPECT_GE(list.y, 0);
}

// Every bubble keeps to its bounds: under the target when there is room,
// above it when there is not, and moved sideways rather than cut.
TEST(Popups, TooltipSpotsStayInsideTheirBounds) {
  const Rect bounds{0, 0, 560, 400};
  struct Case {
    const char* what;
    Rect target;
    Rect bubble;
    TooltipSpot spot;
  } cases[] = {
      {"room below", {14, 14, 38, 38}, {0, 0, 150, 26}, {14, 56}},
      {"at the right edge", {520, 4, 28, 28}, {0, 0, 160, 26}, {394, 36}},
      {"at the bottom", {100, 370, 40, 20}, {0, 0, 120, 26}, {100, 340}},
      {"near the left edge", {-10, 100, 40, 20}, {0, 0, 80, 26}, {6, 124}},
      {"wider than the bounds", {100, 100, 40, 20}, {0, 0, 700, 26}, {6, 124}},
      {"taller than the room on either side", {100, 10, 40, 370}, {0, 0, 80, 100}, {100, 294}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_tooltip(c.target, c.bubble, bounds), c.spot) << c.what;
  }
}

// A select's list opens at its trigger: its left edge at the trigger's, or,
// when it is too wide for that, its right edge at the trigger's; moved
// further only to stay inside.
TEST(Popups, ASelectListOpensAtItsTrigger) {
  const Rect bounds{0, 0, 560, 400};
  struct Case {
    const char* what;
    Rect target;
    Rect list;
    TooltipSpot spot;
  } cases[] = {
      {"as wide as the trigger", {389, 100, 130, 28}, {0, 0, 130, 160}, {389, 132}},
      {"wider, with room on the right", {100, 100, 130, 28}, {0, 0, 210, 160}, {100, 132}},
      {"wider, at the right edge: ends where the trigger ends", {389, 100, 130, 28}, {0, 0, 210, 160}, {309, 132}},
      {"a trigger past the edge: inside the window", {500, 100, 130, 28}, {0, 0, 210, 160}, {344, 132}},
      {"wider than the trigger allows on its left", {20, 100, 60, 28}, {0, 0, 548, 160}, {6, 132}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_select_list(c.target, c.list, bounds), c.spot) << c.what;
  }
}

// The bubble's frame in the area, and whether the pointer goes through it.
struct ShownBubble {
  Rect frame;
  bool takes_pointer = true;
};

std::optional<ShownBubble> shown_bubble(Harness& h, std::string_view text) {
  const testing::TestNode* t = h.host->find_text(text);
  if (!t) return std::nullopt;
  for (const testing::TestNode* n = t; n; n = h.host->node(n->parent)) {
    if (n->props && n->props->identifier && *n->props->identifier == "tooltip-bubble") {
      const Rect frame = h.host->root_rect(n->id);
      return ShownBubble{frame, h.host->hit_test(frame.x + frame.width / 2, frame.y + frame.height / 2) == n->id ||
                                    h.host->hit_test(frame.x + frame.width / 2, frame.y + frame.height / 2) == t->id};
    }
    if (n->parent == 0) break;
  }
  return std::nullopt;
}

// In an area, a bubble leaves the clipping box of its target, keeps inside
// the area at its edges, lets the pointer through and goes with its target.
TEST(Popups, AnAreaKeepsBubblesWhole) {
  Harness h(400, 300);
  auto mounted = h.signal(true);
  auto hint = h.signal(std::string("A hint far too wide for the place of its target"));
  h.mount(tooltip_area(
      component("Page",
                [&] {
                  return [&] {
                    Element corner = with_tooltip(view(Styles().size(20, 20)).id("corner"),
                                                  hint.get().empty() ? empty() : text(hint.get()), Styles());
                    Element page = column(Styles().grow(1))
                                       .child(scroll_view(false, Styles().width(40).height(40))
                                                  .child(with_tooltip(view(Styles().size(30, 30)).id("railed"),
                                                                      text("Railed hint"), Styles())));
                    if (mounted.get()) {
                      page.child(row(Styles().grow(1).justify(Justify::End).align_items(Align::End)).child(std::move(corner)));
                    }
                    return page;
                  };
                }),
      Styles().grow(1)));
  auto hover = [&](const char* id, ViewEventKind kind) {
    for (uint32_t n = 1; n < 200; ++n) {
      const testing::TestNode* node = h.host->node(n);
      if (node && node->props && node->props->identifier && *node->props->identifier == id) {
        return h.event(node->parent, kind);
      }
    }
    return false;
  };

  ASSERT_TRUE(hover("railed", ViewEventKind::MouseEnter));
  std::optional<ShownBubble> railed = shown_bubble(h, "Railed hint");
  ASSERT_TRUE(railed);
  EXPECT_GT(railed->frame.x + railed->frame.width, 40) << "not cut at the scroll box";
  EXPECT_GE(railed->frame.y, 30);
  EXPECT_FALSE(railed->takes_pointer);
  ASSERT_TRUE(hover("railed", ViewEventKind::MouseLeave));
  EXPECT_FALSE(shown_bubble(h, "Railed hint"));

  // In the bottom-right corner: moved left and flipped above, wholly inside.
  ASSERT_TRUE(hover("corner", ViewEventKind::MouseEnter));
  std::optional<ShownBubble> corner = shown_bubble(h, hint.get_untracked());
  ASSERT_TRUE(corner);
  EXPECT_GE(corner->frame.x, 0);
  EXPECT_LE(corner->frame.x + corner->frame.width, 400);
  EXPECT_GE(corner->frame.y, 0);
  EXPECT_LE(corner->frame.y + corner->frame.height, 280) << "above its target";

  // An emptied hint shows nothing; a target that goes takes its bubble along.
  h.act([&] { hint.set(""); });
  EXPECT_EQ(h.host->find_text("A hint far too wide for the place of its target"), nullptr);
  h.act([&] { hint.set("Back again"); });
  EXPECT_TRUE(shown_bubble(h, "Back again"));
  h.act([&] { mounted.set(false); });
  EXPECT_EQ(h.host->find_text("Back again"), nullptr);
}

}  // namespace
}  // namespace vyx
