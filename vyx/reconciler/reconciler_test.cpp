/*
 * Drives the reconciler against a recording host and checks both the batches it emits and the view
 * tree the host ends up with. A test mounts an element tree, changes a signal, sends a host
 * message or uses an element reference, then reads the last batch or looks nodes up by id. After a
 * bare run_action the tests call update() before they look, while the results of act and dispatch
 * are read straight away. Batch counts taken before a change show whether anything was sent at
 * all. Further down, a fake text service with fixed character sizes makes wrapped text
 * predictable, and a fault log collector catches the warning about lists that render too much.
 */
#include "vyx/reconciler/reconciler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vyx/protocol/data_uri.hpp"
#include "vyx/reactive/fault.hpp"
#include "vyx/testing/harness.hpp"

namespace vyx {
namespace {

using testing::RecordingHost;

// Gives the view an operation is about, whatever its type. The child field is tried first, so an
// InsertChild reports the view being inserted and not the parent that receives it. An operation
// with neither field gives 0.
uint32_t op_id(const HostOp& op) {
  return std::visit(
      [](const auto& o) -> uint32_t {
        if constexpr (requires { o.child; }) {
          return o.child;
        } else if constexpr (requires { o.id; }) {
          return o.id;
        } else {
          return 0;
        }
      },
      op);
}

// Fixture on a recording host. View ids are predictable here: next_id_ starts at 2, so the
// outermost view of a mounted tree is 2 and its first child 3, which is why tests can name nodes
// by number.
class ReconcilerTest : public ::testing::Test, protected testing::Harness {
 protected:
  // Theme tests copy this and flip only dark, so the size stays 400 by 300 and the message changes
  // nothing but the theme.
  static DisplayInfo display() { return Harness::display(400, 300); }
  std::size_t batch_count() const { return host->batches.size(); }
  // Needs at least one batch, since back() on an empty list is undefined. The reference is to the
  // newest batch at the time of the call, so call it again after each update.
  const OpBatch& last() const { return host->batches.back(); }
  // Reads one text per child in the host's order: a leaf gives its own text, any other child gives
  // the text of its first child. That lets the same helper read plain texts and rows that wrap a
  // text.
  std::vector<std::string> child_texts(uint32_t parent) const {
    std::vector<std::string> out;
    for (uint32_t kid : host->node(parent)->children) {
      const testing::TestNode* n = host->node(kid);
      out.push_back(n->children.empty() ? host->text_of(kid) : host->text_of(n->children[0]));
    }
    return out;
  }
};

TEST_F(ReconcilerTest, MountEmitsEachViewInOrderThenItsFrames) {
  int pressed = 0;
  mount(column(Styles().padding(10).background(Color::rgb(1, 2, 3)))
            .on_press([&] { ++pressed; })
            .child(text("Hello", Styles().font_size(12))));
  ASSERT_EQ(batch_count(), 1u);
  std::vector<std::pair<uint8_t, uint32_t>> got;
  // Kind and id are compared as one ordered list, so an extra, missing or swapped operation fails
  // the test, not just a wrong total.
  for (const HostOp& op : last()) got.emplace_back(host_op_kind(op), op_id(op));
  using P = std::pair<uint8_t, uint32_t>;
  const std::vector<P> want = {
      {op::CreateView::kKind, 2}, {op::InsertChild::kKind, 2}, {op::SetStyle::kKind, 2},
      {op::SetEventMask::kKind, 2},
      // A plain text keeps the host's default style and listens to nothing.
      {op::CreateView::kKind, 3}, {op::InsertChild::kKind, 3},
      // The text goes out once, after the layout that positions it.
      {op::SetFrame::kKind, 2}, {op::SetFrame::kKind, 3}, {op::SetText::kKind, 3},
  };
  EXPECT_EQ(got, want);
  const testing::TestNode& box = *host->node(2);
  EXPECT_EQ(box.parent, 1u);
  EXPECT_EQ(box.frame, (Rect{0, 0, 400, 300}));
  EXPECT_TRUE(box.style->background.present);
  // The colour is packed with red in the highest byte and alpha in the lowest: 1, 2, 3 at full
  // opacity gives 0x010203ff.
  EXPECT_EQ(box.style->background.rgba, 0x010203ffu);
  EXPECT_EQ(host->text_of(3), "Hello");
  EXPECT_EQ(host->node(3)->frame.x, 10);
  // The box fills the 400 wide root and pads 10 on both sides, so the text gets 400 - 2 * 10 =
  // 380.
  EXPECT_EQ(host->node(3)->frame.width, 380);

  dispatch(msg::ViewEvent{2, static_cast<uint32_t>(ViewEventKind::Press), {}});
  EXPECT_EQ(pressed, 1);
  // The text has no handler: the host would not even send it.
  EXPECT_FALSE(host->node(3)->events.has(ViewEventKind::Press));
}

TEST_F(ReconcilerTest, KeyedReorderMovesViewsAndAnUnchangedRenderEmitsNothing) {
  Signal<std::vector<std::string>> items;
  ctx.root_scope().run([&] { items = create_signal(std::vector<std::string>{"a", "b", "c", "d"}); });
  mount(component("Page", [&] {
    return [&] {
      std::vector<Element> rows;
      // The key ties a row to its item rather than to its position. Without it a reordered list
      // would be matched by index and texts would be rewritten instead of views moved.
      for (const std::string& k : items.get()) rows.push_back(row().key(k).child(text(k)));
      return column().children(std::move(rows));
    };
  }));
  EXPECT_EQ(child_texts(2), (std::vector<std::string>{"a", "b", "c", "d"}));
  std::size_t views = reconciler->view_count();
  std::size_t before = batch_count();

  // The same list again: the render runs, nothing changes, nothing is sent.
  ctx.root_scope().run_action([&] { items.set({"a", "b", "c", "d"}); });
  update();
  EXPECT_EQ(batch_count(), before);

  // The old positions of d, a, c, b are 3, 0, 2, 1. The longest run already in rising order has
  // two members, such as a and c at 0 and 2, so two moves are the fewest possible. InsertChild on
  // a view that already has a parent moves it, hence no RemoveChild.
  ctx.root_scope().run_action([&] { items.set({"d", "a", "c", "b"}); });
  update();
  ASSERT_EQ(batch_count(), before + 1);
  for (const HostOp& op : last()) {
    EXPECT_TRUE(std::holds_alternative<op::InsertChild>(op) || std::holds_alternative<op::SetFrame>(op))
        << int(host_op_kind(op));
  }
  auto moves = std::count_if(last().begin(), last().end(),
                             [](const HostOp& op) { return std::holds_alternative<op::InsertChild>(op); });
  EXPECT_EQ(moves, 2);  // a and c stay; d and b move
  EXPECT_EQ(child_texts(2), (std::vector<std::string>{"d", "a", "c", "b"}));
  EXPECT_EQ(reconciler->view_count(), views);

  // Removing and adding: one view goes, one is made, the rest stay.
  ctx.root_scope().run_action([&] { items.set({"a", "e", "c", "b"}); });
  update();
  EXPECT_EQ(child_texts(2), (std::vector<std::string>{"a", "e", "c", "b"}));
  EXPECT_EQ(reconciler->view_count(), views);
  auto count_kind = [&](uint8_t kind) {
    return std::count_if(last().begin(), last().end(), [&](const HostOp& op) { return host_op_kind(op) == kind; });
  };
  EXPECT_EQ(count_kind(op::DeleteView::kKind), 2);  // the row and its text
  EXPECT_EQ(count_kind(op::CreateView::kKind), 2);
  // Only the top of a removed subtree is detached from its parent; the text below the row needs a
  // DeleteView but no RemoveChild of its own.
  EXPECT_EQ(count_kind(op::RemoveChild::kKind), 1);
}

TEST_F(ReconcilerTest, ReactiveTextUpdatesOnlyItsText) {
  Signal<int> count;
  ctx.root_scope().run([&] { count = create_signal(1); });
  // The signal is read inside the text's own function and no component surrounds it, so a change
  // has just this text to refresh. A SetFrame is tolerated because new text may measure
  // differently.
  mount(column().child(text([&] { return "n=" + std::to_string(count.get()); })));
  EXPECT_EQ(host->text_of(3), "n=1");
  ctx.root_scope().run_action([&] { count.set(22); });
  update();
  EXPECT_EQ(host->text_of(3), "n=22");
  for (const HostOp& op : last()) {
    EXPECT_TRUE(std::holds_alternative<op::SetText>(op) || std::holds_alternative<op::SetFrame>(op));
  }
}

TEST_F(ReconcilerTest, InteractionStateThemeAndDisabledRestyle) {
  ThemedColor border{Color::rgb(0, 0, 255), Color::rgb(0, 0, 128)};
  Styles s;
  s.border(1, border).hovered(Decoration().border(Color::rgb(255, 0, 0))).disabled(Decoration().alpha(0.45f));
  Signal<bool> enabled;
  ctx.root_scope().run([&] { enabled = create_signal(true); });
  mount(component("Page", [&, s] {
    // The render function holds its own copy of s. Capturing it by reference would point into the
    // setup closure, which need not live as long as the render function.
    return [&, s] { return view(s).disabled(!enabled.get()).on_press([] {}); };
  }));
  EXPECT_EQ(host->node(2)->style->border_colors[0].rgba, 0x0000ffffu);
  // The style announces that it has a hovered variant before any hover happens; the colour at this
  // point is still the base one.
  EXPECT_EQ(host->node(2)->style->style_flags & kStyleFlagHovered, kStyleFlagHovered);

  dispatch(msg::InteractionState{2, kInteractionHovered});
  EXPECT_EQ(host->node(2)->style->border_colors[0].rgba, 0xff0000ffu);
  dispatch(msg::InteractionState{2, 0});
  EXPECT_EQ(host->node(2)->style->border_colors[0].rgba, 0x0000ffffu);

  DisplayInfo dark = display();
  dark.dark = true;
  dispatch(msg::DisplayMetrics{dark});
  // The themed border resolves again from the display message alone, with no signal touched: the
  // dark value 0, 0, 128 becomes 0x000080ff.
  EXPECT_EQ(host->node(2)->style->border_colors[0].rgba, 0x000080ffu);

  ctx.root_scope().run_action([&] { enabled.set(false); });
  update();
  EXPECT_FLOAT_EQ(host->node(2)->style->opacity, 0.45f);
  // The element still carries its on_press handler, yet disabling it takes Press out of the event
  // mask, so the host has no reason to send it.
  EXPECT_FALSE(host->node(2)->events.has(ViewEventKind::Press));
  EXPECT_TRUE(host->node(2)->props->disabled);
}

TEST_F(ReconcilerTest, SvgSourceFollowsTheTheme) {
  mount(svg([](bool dark) { return std::string(dark ? "<svg dark/>" : "<svg light/>"); }));
  ASSERT_TRUE(std::any_of(last().begin(), last().end(), [](const HostOp& op) {
    auto* img = std::get_if<op::SetImage>(&op);
    // The conditional covers the whole && chain, so an operation that is not an image, or has no
    // source or URI, yields nullopt and simply does not match.
    auto decoded = img && img->source && img->source->uri ? parse_data_uri(*img->source->uri) : std::nullopt;
    return decoded && decoded->media_type == "image/svg+xml" && decoded->bytes == "<svg light/>";
  }));
  DisplayInfo dark = display();
  dark.dark = true;
  dispatch(msg::DisplayMetrics{dark});
  ASSERT_TRUE(std::any_of(last().begin(), last().end(), [](const HostOp& op) {
    auto* img = std::get_if<op::SetImage>(&op);
    auto decoded = img && img->source && img->source->uri ? parse_data_uri(*img->source->uri) : std::nullopt;
    return decoded && decoded->bytes == "<svg dark/>";
  }));
}

TEST_F(ReconcilerTest, AThemedPlaceholderColourFollowsTheTheme) {
  mount(text_input("", {}, TextFieldProps{.placeholder = "home"})
            .placeholder_colour(ThemedColor(Color::rgb(0, 0, 1), Color::rgb(0, 0, 2))));
  ASSERT_TRUE(host->node(2)->input_props);
  EXPECT_EQ(host->node(2)->input_props->placeholder_color, 0x000001ffu);
  DisplayInfo dark = display();
  dark.dark = true;
  dispatch(msg::DisplayMetrics{dark});
  EXPECT_EQ(host->node(2)->input_props->placeholder_color, 0x000002ffu);
  // The colour change must not lose the rest of the field's properties, so the placeholder text is
  // checked again after the switch.
  EXPECT_EQ(host->node(2)->input_props->placeholder, "home");
}

TEST_F(ReconcilerTest, ReferencesSendCommandsAndMeasureAfterLayout) {
  ElementRef field;
  ElementRef missing;
  mount(column(Styles().padding(20)).child(view(Styles().height(30))).child(text_input("x").ref(field)));
  ASSERT_TRUE(field.mounted());
  std::optional<Rect> rect;
  bool missing_called = false;
  // Starts out holding a rectangle, so that the empty result checked below can only come from the
  // callback and not from the initial value.
  std::optional<Rect> missing_rect{Rect{}};
  field.focus();
  field.measure([&](std::optional<Rect> r) { rect = r; });
  missing.measure([&](std::optional<Rect> r) {
    missing_called = true;
    missing_rect = r;
  });
  // Commands and measurements are requested above but checked only after this update, since a
  // measurement answers from a finished layout.
  update();
  ASSERT_EQ(host->node(field.node())->commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<cmd::Focus>(host->node(field.node())->commands[0]));
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->x, 20);
  // 20 of padding plus the 30 high view above the field puts it at y 50.
  EXPECT_EQ(rect->y, 50);
  EXPECT_TRUE(missing_called);
  EXPECT_FALSE(missing_rect);

  // An edit from the host is remembered: rendering the same value sends nothing.
  dispatch(msg::ViewEvent{field.node(), static_cast<uint32_t>(ViewEventKind::ChangeText), Value("xy")});
  EXPECT_TRUE(host->node(field.node())->events.has(ViewEventKind::ChangeText));

  // A reference that outlives its reconciler is simply not mounted.
  reconciler.reset();
  EXPECT_FALSE(field.mounted());
  field.focus();
  field.scroll_to(0, 10, true);
}

TEST_F(ReconcilerTest, UnmountDeletesEveryViewAndReleasesHandlers) {
  Signal<bool> shown;
  ctx.root_scope().run([&] { shown = create_signal(true); });
  int presses = 0;
  ElementRef r;
  mount(component("Page", [&] {
    return [&] {
      Element root = column();
      if (shown.get()) root.child(row().ref(r).on_press([&] { ++presses; }).child(text("in")));
      return root;
    };
  }));
  // Kept in a local because the reference no longer leads to the view once it is unmounted, and
  // the id is needed to look for the deleted node and to send it a late event.
  uint32_t id = r.node();
  ASSERT_NE(id, 0u);
  ctx.root_scope().run_action([&] { shown.set(false); });
  update();
  EXPECT_FALSE(r.mounted());
  EXPECT_EQ(host->node(id), nullptr);
  EXPECT_TRUE(host->node(2)->children.empty());
  dispatch(msg::ViewEvent{id, static_cast<uint32_t>(ViewEventKind::Press), {}});
  EXPECT_EQ(presses, 0);
  // Only the column is left; the row and its text are both out of the reconciler's table.
  EXPECT_EQ(reconciler->view_count(), 1u);
}

// A component whose cleanup sets state its parent renders from (a hint
// taking its bubble back as it goes) does not make that parent render again
// while the reconciler tears the tree down under it.
TEST_F(ReconcilerTest, CleanupsThatSetStateDuringTeardownRenderNothing) {
  // Created in the root scope and not inside the component, so the cleanups can still write it
  // during teardown and the test can read it after the reconciler is gone.
  Signal<int> withdrawn;
  ctx.root_scope().run([&] { withdrawn = create_signal(0); });
  int renders = 0;
  mount(component("Area", [&] {
    return [&] {
      ++renders;
      Element root = column().child(text(std::to_string(withdrawn.get())));
      for (int i = 0; i < 8; ++i) {
        root.child(component<int>("Hint", i, [&](Signal<int>) -> RenderFn {
          // get_untracked reads without subscribing, so the cleanup does not become a dependent of
          // the signal it writes. Eight hints each add 1, which gives the final 8.
          on_cleanup([&] { withdrawn.set(withdrawn.get_untracked() + 1); });
          return [] { return row().child(text("hint")); };
        }).key(std::to_string(i)));
      }
      return root;
    };
  }));
  ASSERT_EQ(renders, 1);
  reconciler.reset();
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(withdrawn.get_untracked(), 8) << "every cleanup ran";
}

// Text services with 8 px per character and 16 px lines, wrapping at blanks.
class WrappingTextService : public TextService {
 public:
  // Keeps its own copy of the text, because measuring later receives only this object and not the
  // content it was built from.
  struct Measured : MeasuredText {
    std::string text;
  };
  std::unique_ptr<MeasuredText> build_text_layout(const TextContent& content,
                                                  std::span<const PlaceholderAlign>) override {
    ++built;
    auto m = std::make_unique<Measured>();
    m->text = content.text;
    return m;
  }
  // Text that fits, or has no width limit, is one line of 16. Otherwise the width is rounded down
  // to whole characters and the lines are counted from that: 20 characters are 160 wide, and in 80
  // that makes 160 / 80 = 2 lines, 32 high. The lower bound of 8 keeps one character per line in
  // very narrow boxes and avoids a division by zero. The cast relies on the object coming from
  // build_text_layout.
  TextSize measure_text_layout(MeasuredText& text, std::optional<float> width) override {
    const std::string& t = static_cast<Measured&>(text).text;
    float full = 8.0f * static_cast<float>(t.size());
    if (!width || full <= *width) return {full, 16};
    float per_line = std::max(8.0f, std::floor(*width / 8.0f) * 8.0f);
    return {per_line, 16.0f * std::ceil(full / per_line)};
  }
  // Returns a single line as wide as asked, whatever the text, so a test can recognise the width
  // the reconciler passed in.
  std::shared_ptr<const PositionedText> position_text_layout(MeasuredText&, float width) override {
    auto p = std::make_shared<PositionedText>();
    p->lines.push_back(TextLine{.width = width});
    return p;
  }
  StringMetrics measure_string_metrics(const TextStyleRun&, std::string_view) override { return {}; }
  float natural_string_width(const TextStyleRun&, std::string_view) override { return 0; }
  Expected<void, std::string> register_app_font(std::span<const uint8_t>) override { return {}; }
  int built = 0;
};

TEST(ReconcilerText, MeasuresThroughTheTextServiceAndSendsThePositionedText) {
  auto service = std::make_unique<WrappingTextService>();
  // The harness takes ownership in the next statement, so this raw pointer is how the test reaches
  // the counter; it is valid only while the harness lives.
  WrappingTextService* fake = service.get();
  testing::Harness h(100, 300, std::move(service));
  auto words = h.signal(std::string("twenty characters!!!"));
  h.mount(component("Page", [&] {
    return [&] { return column(Styles().padding(10)).child(text([&] { return words.get(); })); };
  }));
  // 160 px of text in 80 px: two lines.
  const testing::TestNode* t = h.host->find_text("twenty characters!!!");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->frame, (Rect{10, 10, 80, 32}));
  const op::SetText* positioned = nullptr;
  for (const HostOp& op : h.host->batches.back()) {
    // Only a SetText that carries a positioned layout counts, and the last such one in the batch
    // is kept.
    if (auto* s = std::get_if<op::SetText>(&op); s && s->layout) positioned = s;
  }
  ASSERT_NE(positioned, nullptr);
  EXPECT_FLOAT_EQ(positioned->layout->lines.at(0).width, 80);
  int built = fake->built;

  h.act([&] { words.set("short"); });
  // Five characters are 40 wide and fit on one line, so the height drops to 16. The frame stays 80
  // wide because the column stretches the text to its inner width.
  EXPECT_EQ(h.host->find_text("short")->frame, (Rect{10, 10, 80, 16}));
  // One new text costs one build: the built layout is reused for measuring and positioning instead
  // of being built again for each.
  EXPECT_EQ(fake->built, built + 1);
}

TEST_F(ReconcilerTest, ComponentsKeepStateAcrossParentRendersUnlessTheirCodeChanges) {
  auto which = signal(0);
  auto parent_tick = signal(0);
  int setups = 0;
  // Every call makes a new element around a new closure, but from the same lambda expression, so
  // the parent's renders hand over the same component code each time. The setups counter tells a
  // kept instance from one set up again.
  auto counter = [&]() {
    return component("Counter", [&] {
      ++setups;
      return [] { return text("counter"); };
    });
  };
  auto other = [] { return component("Other", [] { return [] { return text("other"); }; }); };
  mount(component("Page", [&] {
    return [&] {
      parent_tick.get();
      return column().child(which.get() == 0 ? counter() : other());
    };
  }));
  EXPECT_EQ(setups, 1);
  act([&] { parent_tick.set(1); });
  EXPECT_EQ(setups, 1);  // the same component stays mounted
  act([&] { which.set(1); });
  EXPECT_NE(host->find_text("other"), nullptr);
  EXPECT_EQ(host->find_text("counter"), nullptr);
}

TEST_F(ReconcilerTest, ImagesAndScrollViewsSendTheirRecords) {
  auto uri = signal(std::string("asset:/a.png"));
  mount(component("Page", [&] {
    return [&] {
      ImageSource source;
      // A new string is allocated on every render, so equal sources from two renders never share a
      // pointer and have to be compared by content.
      source.uri = std::make_shared<const std::string>(uri.get());
      return scroll_view(true).child(image(source, ObjectFit::Cover, Styles().size(20, 20)));
    };
  }));
  auto count = [&](uint8_t kind) {
    return std::count_if(last().begin(), last().end(), [&](const HostOp& op) { return host_op_kind(op) == kind; });
  };
  EXPECT_EQ(count(op::SetScrollAxes::kKind), 1);
  EXPECT_EQ(count(op::SetImage::kKind), 1);
  EXPECT_EQ(host->node(2)->kind, ViewKind::ScrollContainer);
  EXPECT_EQ(host->node(3)->kind, ViewKind::Image);
  std::size_t before = batch_count();
  act([&] { uri.set("asset:/a.png"); });  // an equal source is not sent again
  EXPECT_EQ(batch_count(), before);
  act([&] { uri.set("asset:/b.png"); });
  ASSERT_EQ(count(op::SetImage::kKind), 1);
  // std::get throws unless the first operation is the SetImage, so this also checks that nothing
  // comes before it in the batch.
  EXPECT_EQ(*std::get<op::SetImage>(last().front()).source->uri, "asset:/b.png");
}

}  // namespace
}  // namespace vyx

namespace vyx {
namespace {

// Fault lines while alive.
struct FaultLines {
  FaultLines() {
    set_fault_log([this](const std::string& line) { lines.push_back(line); });
  }
  ~FaultLines() { set_fault_log({}); }
  std::vector<std::string> lines;
};

TEST(ReconcilerLists, DebugBuildsSayOnceWhenAListRendersEveryRowForAFewChanges) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is for debug builds";
#endif
  {
    FaultLines faults;
    testing::Harness h;
    auto labels = h.signal(std::vector<std::string>(150, "row"));
    auto header = h.signal(0);
    h.mount(component("List", [&] {
      return [&] {
        Element list = column().child(text("Header " + std::to_string(header.get())));
        std::vector<std::string> rows = labels.get();
        Element body = column();
        for (std::size_t i = 0; i < rows.size(); ++i) body.child(row().key(std::to_string(i)).child(text(rows[i])));
        return list.child(std::move(body));
      };
    }));
    EXPECT_TRUE(faults.lines.empty()) << "a first render builds every row anyway";
    // One label out of 150 changes, but the component reads the whole list and builds every row
    // again, which is the case the warning is for.
    h.act([&] { labels.update([](std::vector<std::string>& v) { v[3] = "changed"; }); });
    ASSERT_EQ(faults.lines.size(), 1u);
    EXPECT_NE(faults.lines[0].find("rendered all its 150 rows again for"), std::string::npos) << faults.lines[0];
    // Changing the header again renders all 150 rows for one changed text. The warning stays at
    // one line because the reconciler remembers that it has spoken.
    h.act([&] { header.set(1); });
    EXPECT_EQ(faults.lines.size(), 1u) << "said once";
  }

  // Every row changed: nothing to say.
  FaultLines second;
  // A new harness brings a new reconciler whose warned_every_row_ is still false, so silence here
  // comes from the number of changes and not from an earlier warning.
  testing::Harness fresh;
  auto all = fresh.signal(std::vector<std::string>(150, "a"));
  fresh.mount(component("List", [&] {
    return [&] {
      Element body = column();
      for (const std::string& label : all.get()) body.child(row().child(text(label)));
      return body;
    };
  }));
  // All 150 texts differ, so rendering each row again was needed and the work matches the changes.
  fresh.act([&] { all.set(std::vector<std::string>(150, "b")); });
  EXPECT_TRUE(second.lines.empty());
}

}  // namespace
}  // namespace vyx
