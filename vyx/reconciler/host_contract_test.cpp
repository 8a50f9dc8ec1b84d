// What a real host relies on: texts always come with their layout, layers
// cover the root, interaction state is gated like the host's, hit areas
// cover whole subtrees, and component inputs reach mounted components.

#include <gtest/gtest.h>

#include <algorithm>

#include "vyx/components/controls.hpp"
#include "vyx/components/popups.hpp"
#include "vyx/reconciler/reconciler.hpp"
#include "vyx/testing/fake_text_service.hpp"
#include "vyx/testing/harness.hpp"
#include "vyx/testing/op_printer.hpp"

namespace vyx {
namespace {

using testing::FakeTextService;
using testing::Harness;

// The pointers lead into `batch` itself, so they hold only while that batch is alive and
// unchanged.
std::vector<const op::SetText*> set_texts(const OpBatch& batch) {
  std::vector<const op::SetText*> out;
  for (const HostOp& op : batch) {
    if (auto* s = std::get_if<op::SetText>(&op)) out.push_back(s);
  }
  return out;
}

// `counters` must stay declared before `h`: members are initialised in declaration order, and `h`
// hands the same shared counters to the text service, which lets a test read them after the
// harness has taken the service.
struct TextHarness {
  std::shared_ptr<FakeTextService::Counters> counters = std::make_shared<FakeTextService::Counters>();
  Harness h{200, 300, std::make_unique<FakeTextService>(counters)};
};

TEST(HostContract, EveryTextChangeSendsOneSetTextWithItsLayout) {
  TextHarness t;
  Harness& h = t.h;
  ThemedColor ink{Color::rgb(1, 1, 1), Color::rgb(2, 2, 2)};
  auto label = h.signal(std::string("Hello"));
  h.mount(component("Page", [&] {
    return [&] {
      return column(Styles().padding(4)).child(
          text([&] { return label.get(); }, Styles().color(ink).hovered(Decoration().color(Color::rgb(9, 9, 9)))));
    };
  }));
  uint32_t id = h.host->find_text("Hello")->id;
  auto check_one = [&](uint32_t colour) {
    auto sent = set_texts(h.host->batches.back());
    // An ASSERT in a lambda leaves only the lambda: it keeps `sent[0]` from being read when the
    // batch holds no SetText, but the test itself goes on.
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0]->layout);
    // Colours are packed as red, green, blue, alpha: the hover colour rgb(9, 9, 9) is expected as
    // 0x090909ff.
    EXPECT_EQ(sent[0]->content->runs[0].color, colour);
    // The record the host keeps can still be drawn.
    EXPECT_EQ(h.host->node(id)->text_layout, sent[0]->layout);
    EXPECT_EQ(h.host->node(id)->text_origin, (TextOrigin{0, 0}));
  };
  check_one(0x010101ff);

  // A hover colour: the layout is reused, nothing is measured again.
  int measures = t.counters->measures;
  int positions = t.counters->positions;
  ASSERT_TRUE(h.host->set_interaction(id, kInteractionHovered, true));
  h.update();
  check_one(0x090909ff);
  EXPECT_EQ(t.counters->measures, measures);
  EXPECT_EQ(t.counters->positions, positions);

  // Hover has to end first, or its own colour would hide the switch from the light ink (1, 1, 1)
  // to the dark one (2, 2, 2).
  ASSERT_TRUE(h.host->set_interaction(id, kInteractionHovered, false));
  h.update();
  DisplayInfo dark = Harness::display(200, 300);
  dark.dark = true;
  h.dispatch(msg::DisplayMetrics{dark});
  check_one(0x020202ff);

  h.act([&] { label.set("Hello there"); });
  check_one(0x020202ff);
  EXPECT_EQ(h.host->node(id)->text->text, "Hello there");
}

TEST(HostContract, TextIsMeasuredOncePerWidthAndKeptAcrossPasses) {
  TextHarness t;
  Harness& h = t.h;
  auto tick = h.signal(0);
  auto width = h.signal(200.0f);
  h.mount(component("Page", [&] {
    return [&] {
      // Read only to make the render depend on `tick`: writing it builds all 20 rows again with
      // equal contents and the same keys, so their views are kept.
      tick.get();
      std::vector<Element> rows;
      for (int i = 0; i < 20; ++i) {
        rows.push_back(row(Styles().items_center().gap(4))
                           .key(std::to_string(i))
                           .child(view(Styles().size(10, 10)))
                           .child(text("Row number " + std::to_string(i), Styles().grow())));
      }
      return column(Styles().width(width.get())).children(std::move(rows));
    };
  }));
  // Natural width and the final width: two measures a text at most.
  EXPECT_LE(t.counters->measures, 40);
  EXPECT_EQ(t.counters->builds, 20);
  int measures = t.counters->measures;
  // A pass over unchanged texts measures nothing.
  h.act([&] { tick.set(1); });
  h.reconciler->layout_now();
  EXPECT_EQ(t.counters->measures, measures);
  // A new width measures each text again, once.
  h.act([&] { width.set(150.0f); });
  // The baseline still holds because the pass before added nothing, so the difference counts this
  // width change alone: 20 texts, at most one measure each.
  EXPECT_LE(t.counters->measures - measures, 20);
  EXPECT_EQ(t.counters->builds, 20);
}

// Ids are given in mounting order, parents before children: the host's root is 1, the column 2,
// the view with the hover style 3 and the plain one 4.
TEST(HostContract, InteractionStateIsGatedByTheStyleFlags) {
  Harness h;
  auto enabled = h.signal(true);
  h.mount(component("Page", [&] {
    return [&] {
      return column()
          .child(view(Styles().size(20, 20).hovered(Decoration().background_color(Color::rgb(1, 0, 0))))
                     .disabled(!enabled.get())
                     .on_press([] {}))
          .child(view(Styles().size(20, 20).background(Color::rgb(0, 0, 1))));
    };
  }));
  EXPECT_EQ(testing::print_batch(h.host->batches.front()).find("SetInteractionFlags 3 2") != std::string::npos, true);
  // A view without a hover style ignores hover, as the host would never
  // report it; focus always counts.
  h.dispatch(msg::InteractionState{4, kInteractionHovered});
  EXPECT_FALSE(h.host->node(4)->style->background.rgba == 0x010000ffu);
  h.dispatch(msg::InteractionState{3, kInteractionHovered});
  EXPECT_EQ(h.host->node(3)->style->background.rgba, 0x010000ffu);
  // Disabled, the view no longer styles hover: the host is told to stop
  // tracking it, and the hover state is dropped at once.
  h.act([&] { enabled.set(false); });
  std::string batch = testing::print_batch(h.host->batches.back());
  EXPECT_NE(batch.find("SetInteractionFlags 3 0"), std::string::npos) << batch;
  EXPECT_FALSE(h.host->node(3)->style->background.present);
  h.act([&] { enabled.set(true); });
  // Enabling the view does not bring the hover style back: the state was dropped, and the host has
  // to report hover again.
  EXPECT_FALSE(h.host->node(3)->style->background.present);
}

TEST(HostContract, AFocusedStyleAppliesToTheFieldThatHasTheFocus) {
  Harness h;
  h.mount(column().child(text_input("x", Styles().height(20).focused(Decoration().outline(2, Color::rgb(0, 0, 9))))));
  // The column is mounted as 2 and its child as 3; the kind check stops the test if that numbering
  // shifts.
  uint32_t field = 3;
  ASSERT_EQ(h.host->node(field)->kind, ViewKind::TextInput);
  EXPECT_EQ(h.host->node(field)->style->outline_width, 0);
  // The host reports the focus of a text field whatever its style flags say.
  ASSERT_TRUE(h.host->set_interaction(field, kInteractionFocused, true));
  h.update();
  EXPECT_EQ(h.host->node(field)->style->outline_width, 2);
  ASSERT_TRUE(h.host->set_interaction(field, kInteractionFocused, false));
  h.update();
  EXPECT_EQ(h.host->node(field)->style->outline_width, 0);
}

TEST(HostContract, AGrandchildOverflowingItsParentCanBePressed) {
  Harness h;
  int pressed = 0;
  h.mount(column(Styles().padding(10))
              .child(view(Styles().size(50, 20))
                         .child(view(Styles().size(10, 10))
                                    .child(view(Styles().absolute().left(100).top(100).size(30, 30))
                                               .on_press([&] { ++pressed; })))));
  // The outer box's area covers its grandchild at (120, 120) in the root.
  const testing::TestNode* outer = h.host->node(3);
  ASSERT_TRUE(outer->descendant_bounds);
  // These are the outer box's own coordinates: the grandchild starts at 100 and is 30 wide and
  // high, so the area reaches 130. The column's padding of 10 puts the grandchild at 110 to 140 in
  // the root, where the press at (125, 125) lands.
  EXPECT_EQ(*outer->descendant_bounds, (Rect{0, 0, 130, 130}));
  EXPECT_TRUE(h.host->press_at(125, 125));
  h.update();
  EXPECT_EQ(pressed, 1);
  // (45, 45) lies within that area, which spans 10 to 140 in the root, but below the 20-high box
  // and short of the grandchild. The area only lets the search reach descendants; it takes no
  // press itself.
  EXPECT_FALSE(h.host->press_at(45, 45));
}

// The centre of a view in root coordinates.
std::pair<float, float> centre_of(const Harness& h, uint32_t id) {
  Rect r = h.host->root_rect(id);
  return {r.x + r.width / 2, r.y + r.height / 2};
}

TEST(HostContract, APressOnAnyPartOfAPressableElementReachesIt) {
  Harness h;
  std::vector<std::string> pressed;
  auto note = [&](std::string what) { return [&pressed, what] { pressed.push_back(what); }; };
  h.mount(column(Styles().padding(10).gap(10))
              .child(button(ButtonProps{.label = "Save", .on_press = note("save")}))
              .child(row(Styles().padding(6).gap(6))
                         .key("row")
                         .on_press(note("row"))
                         .child(view(Styles().size(16, 16)).id("icon"))
                         .child(text("Row text"))
                         .child(button(ButtonProps{.label = "Inner", .on_press = note("inner")}))
                         .child(button(ButtonProps{.label = "Off", .on_press = note("off"), .disabled = true})))
              .child(view(Styles().size(40, 20)).child(text("Plain"))));
  const testing::TestNode* save = h.labelled("Save");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->style->press, TriState::On);
  EXPECT_EQ(h.host->find_text("Save")->style->press, TriState::Unset);
  struct Case {
    std::string where;
    std::pair<float, float> at;
    std::string expected;  // empty: nothing takes the press
  };
  Rect save_box = h.host->root_rect(save->id);
  const uint32_t row_id = h.host->find_text("Row text")->parent;
  // The two buttons inside the row differ on purpose: the enabled one keeps the press from the
  // row, while a press on the disabled one passes through to the row's handler.
  std::vector<Case> cases = {
      {"the button's label", centre_of(h, h.host->find_text("Save")->id), "save"},
      {"the button's padding", {save_box.x + 2, save_box.y + 2}, "save"},
      {"the row's icon", centre_of(h, h.host->node(row_id)->children[0]), "row"},
      {"the row's text", centre_of(h, h.host->find_text("Row text")->id), "row"},
      {"a button's label inside the row", centre_of(h, h.host->find_text("Inner")->id), "inner"},
      {"a disabled button's label inside the row", centre_of(h, h.host->find_text("Off")->id), "row"},
      {"a text in a box without handlers", centre_of(h, h.host->find_text("Plain")->id), ""},
  };
  for (const Case& c : cases) {
    pressed.clear();
    // The result is ignored because the box without handlers should take nothing; what ran is
    // judged from `pressed` once the update has delivered the event.
    h.host->press_at(c.at.first, c.at.second);
    h.update();
    // Comparing the whole list also catches a second handler: a press on Inner must give "inner"
    // alone, not "inner" followed by "row".
    EXPECT_EQ(pressed, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected})
        << c.where;
  }
}

TEST(HostContract, ATextFieldIsToldWhereItsFieldSitsWheneverItsBoxChanges) {
  Harness h;
  auto width = h.signal(200.0f);
  // The render reads this but puts it nowhere, so writing it renders the page again while the
  // field's box stays the same.
  auto other = h.signal(0);
  h.mount(component("Page", [&] {
    return [&] {
      other.get();
      return column(Styles().padding(10)).child(
          text_input("", Styles().width(width.get()).height(30).padding(4, 8).border(1, Color::rgb(0, 0, 0))));
    };
  }));
  // Keeps the matching lines in batch order, so comparing the lists checks that the frame comes
  // before the field's layout as well as the numbers.
  auto layouts = [&] {
    std::vector<std::string> out;
    for (const HostOp& op : h.host->batches.back()) {
      std::string line = testing::print_op(op);
      if (line.starts_with("SetTextInputLayout") || line.starts_with("SetFrame 3")) out.push_back(line);
    }
    return out;
  };
  // After the view's first frame, in the same batch: the field is editable at once.
  EXPECT_EQ(layouts(), (std::vector<std::string>{"SetFrame 3 (10,10 200x30)", "SetTextInputLayout 3 (9,5 182x20)"}));
  // A border of 1 with padding of 8 at the sides and 4 above and below gives the offset (9, 5).
  // The size is 200 - 18 = 182 by 30 - 10 = 20; at width 120 the same sum gives 102.
  EXPECT_EQ(h.host->node(3)->input_frame, (Rect{9, 5, 182, 20}));
  h.act([&] { width.set(120.0f); });
  EXPECT_EQ(layouts(), (std::vector<std::string>{"SetFrame 3 (10,10 120x30)", "SetTextInputLayout 3 (9,5 102x20)"}));
  // Leaves only what the next write sends for the loop to look at; the loop also passes when that
  // write sends no batch.
  h.host->batches.clear();
  h.act([&] { other.set(1); });
  for (const OpBatch& batch : h.host->batches) {
    for (const HostOp& op : batch) EXPECT_FALSE(std::holds_alternative<op::SetTextInputLayout>(op));
  }
}

TEST(HostContract, AViewMountedByAMeasureCallbackGoesOutWithItsFrame) {
  Harness h;
  ElementRef anchor;
  // Empty on the first render, so the badge is mounted only after the measure callback has written
  // the anchor's rectangle.
  auto place = h.signal(std::optional<Rect>());
  h.mount(component("Page", [&] {
    return [&] {
      Element root = column(Styles().padding(30)).child(view(Styles().size(40, 10)).ref(anchor));
      if (auto at = place.get()) {
        root.child(text("badge", Styles().absolute().left(at->x).top(at->y + at->height)));
      }
      return root;
    };
  }));
  h.act([&] { anchor.measure([&](std::optional<Rect> r) { place.set(r); }); });
  // One flush measured, rendered the badge and laid it out again.
  const testing::TestNode* badge = h.host->find_text("badge");
  ASSERT_NE(badge, nullptr);
  // The anchor sits at (30, 30) inside the padding and is 10 high, so the badge goes to left 30
  // and top 30 + 10 = 40.
  EXPECT_EQ(badge->frame.x, 30);
  EXPECT_EQ(badge->frame.y, 40);
  EXPECT_GT(badge->frame.width, 0);
}

// The tip and the options are passed as plain values, so they reach the mounted components only
// when the page renders again and feeds them their new inputs; `selected` is passed as the signal
// itself.
TEST(HostContract, ComponentInputsReachTheMountedComponent) {
  Harness h;
  auto tip = h.signal(std::string("First"));
  auto options = h.signal(std::vector<std::string>{"One", "Two"});
  auto selected = h.signal(std::size_t{1});
  h.mount(component("Page", [&] {
    return [&] {
      return column()
          .child(with_tooltip(text("?"), tip.get()))
          .child(select(options.get(), selected));
    };
  }));
  uint32_t wrapper = h.host->find_text("?")->parent;
  EXPECT_TRUE(h.event(wrapper, ViewEventKind::MouseEnter));
  ASSERT_NE(h.host->find_text("First"), nullptr);
  h.act([&] { tip.set("Second"); });
  EXPECT_EQ(h.host->find_text("First"), nullptr);
  EXPECT_NE(h.host->find_text("Second"), nullptr);
  // The same tooltip stayed mounted: still hovered, same wrapper.
  EXPECT_EQ(h.host->find_text("?")->parent, wrapper);

  // Index 1 is selected, so the select is labelled Two; the index stays 1 when the options change,
  // which makes the label Dos.
  EXPECT_NE(h.labelled("Two"), nullptr);
  h.act([&] { options.set({"Uno", "Dos"}); });
  EXPECT_EQ(h.labelled("Two"), nullptr);
  EXPECT_NE(h.labelled("Dos"), nullptr);
}

// The expected text fixes the order of the ops as well as their contents. The view asks for 10 by
// 10, yet its frame is 400 by 300: as the top view it fills the root, so a test that needs an
// exact size should put the view inside a container.
TEST(HostContract, OpPrinterShowsABatchInOrder) {
  Harness h;
  h.mount(view(Styles().size(10, 10).background(Color::rgb(1, 2, 3))).label("Box").on_press([] {}));
  EXPECT_EQ(testing::print_batch(h.host->batches.back()),
            "CreateView 2 kind=0\n"
            "InsertChild 1 <- 2\n"
            "SetStyle 2 bg=#010203ff press=allow\n"
            "SetEventMask 2 onPress\n"
            "SetViewProps 2 label=\"Box\"\n"
            "SetFrame 2 (0,0 400x300)\n");
}

}  // namespace
}  // namespace vyx
