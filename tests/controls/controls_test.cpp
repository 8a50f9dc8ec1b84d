// The framework's controls on the real host: a page mounted the way the
// window shell mounts its content (a host in a window, the framework's
// application started on it), driven by the test display's pointer and
// keyboard through xdotool. Each test checks what the page's handlers did
// and what the window shows where the control is.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "host/render_hooks.hpp"
#include "host/surface.hpp"
#include "host/text_field/text_input.hpp"
#include "host/view/vyx_view.hpp"
#include "src/app/key_focus/key_focus.hpp"
#include "src/app/view/buttons.hpp"
#include "tests/support/widget_harness.hpp"
#include "vyx/components/controls.hpp"
#include "vyx/components/popups.hpp"
#include "vyx/protocol/window_requests.hpp"
#include "vyx/reconciler/reconciler.hpp"

namespace vyx::host {
namespace {

using testing::run_until;
using UiAction = corvanta::app::workflow::UiAction;

// What the page's handlers did: written on the engine thread, read here.
class PageLog {
 public:
  // Handlers call this while a test may be reading, so the append happens under the lock. Lines
  // stay in the order the handlers finished them, which the tests that look at the first or last
  // line rely on.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so a test can walk the result while handlers go on
  // appending.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Matches a whole line exactly, wherever it stands since the last clear(). A line left from an
  // earlier step counts too, so a test that expects the same text twice clears the log in between.
  bool has(const std::string& line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // Call this once the awaited line has arrived. A line still on its way would land after the
  // clear and satisfy the next wait.
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  // Mutable, so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Logs every value a signal takes, from the mount on.
template <typename F>
void log_each(std::shared_ptr<PageLog> log, F read) {
  // The effect reads the signal through `read`, so it runs again when the signal changes. Its
  // first run logs the starting value, such as the "selected 0" that the select test waits for.
  // The captured shared pointer keeps the log alive as long as the effect.
  create_effect([log, read] { log->add(read()); });
}

// The tests take their expected colours from this theme's light variants, and the pages pass its
// accent to the elements they colour themselves.
const ControlTheme kTheme{};

// The colour is packed with red in the top byte and alpha in the lowest, and alpha is left out of
// the comparison. The tolerance applies to each channel and includes its limit: a wanted 200 with
// tolerance 12 accepts 188 to 212.
bool pixel_near(const uint8_t* px, uint32_t rgba, int tolerance = 40) {
  // The channels become signed ints because the difference below can be negative. Unsigned
  // arithmetic would wrap 10 - 20 to a huge number.
  const int want[3] = {static_cast<int>(rgba >> 24), static_cast<int>((rgba >> 16) & 0xff),
                       static_cast<int>((rgba >> 8) & 0xff)};
  for (int i = 0; i < 3; ++i) {
    if (std::abs(px[i] - want[i]) > tolerance) return false;
  }
  return true;
}

// A test calls open() first, since the lookups and the pointer need the host and window it
// creates. It then awaits a view, drives it with pointer() or keys(), and polls for the outcome in
// log_ or in the rendered pixels. Handlers run on the engine thread, so an effect is waited for
// instead of being read straight after the input.
class HostControls : public ::testing::Test {
 protected:
  // A missing display fails the test, while a missing xdotool skips it.
  void SetUp() override {
    ASSERT_TRUE(testing::init_gtk());
    if (!testing::xdotool("version")) GTEST_SKIP() << "xdotool is missing";
  }
  // The window shows the host's widget, so it goes first. The wait then gives sources still
  // pending on the main context up to two seconds to run out, so that they don't run into the next
  // test.
  void TearDown() override {
    window_.reset();
    host_.reset();
    run_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(2));
  }

  // Mounts the page that `setup` builds (on the engine thread) as the
  // window shell mounts its content, and gives the window the keyboard.
  void open(ComponentSetup setup, int width = 480, int height = 420) {
    // As the window shell does: the host paints, takes input and edits text
    // through render hooks.
    HostConfig config = default_host_config();
    config.hooks = std::make_shared<RenderHooks>();
    host_ = create_host(std::move(config));
    window_ = std::make_unique<testing::TestWindow>(host_->widget(), width, height);
    // The process id separates test programs that share a display, and the counter separates
    // windows within one program. xdotool finds the window by this title, so two equal titles
    // could send input to the wrong one.
    static std::atomic<int> counter = 0;
    title_ = "controls-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    ASSERT_TRUE(testing::focus_for_keys(window_->window(), title_));
    HostApp app;
    // The lambda is not mutable, so `setup` is copied into the component and the lambda keeps its
    // own.
    app.root = [setup = std::move(setup)](EngineContext& ctx) { mount_root(ctx, component("ControlsPage", setup)); };
    // A fatal assertion in a helper returns from the helper, not from the test. After a failed
    // start the test runs on to its own check of the first awaited view.
    ASSERT_TRUE(start_host_app(*host_, std::move(app)).has_value());
  }

  GtkWidget* root() const { return GTK_WIDGET(host_->surface()->root()); }

  // The first view, in tree order, that `match` picks.
  VyxView* find(const std::function<bool(const ViewState&)>& match) const {
    // The queue is taken from the front and children join at the back, so the search goes level by
    // level and an outer view wins over a nested one with the same label.
    std::vector<GtkWidget*> todo{root()};
    while (!todo.empty()) {
      GtkWidget* w = todo.front();
      todo.erase(todo.begin());
      // A view whose child-visible flag is off can't match, but the walk still goes through its
      // children.
      if (VYX_IS_VIEW(w) && gtk_widget_get_child_visible(w) && match(*view_state(VYX_VIEW(w)))) return VYX_VIEW(w);
      for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) todo.push_back(c);
    }
    return nullptr;
  }
  // Compares the whole label, and views without one are passed over. For a button this finds the
  // button itself, while showing() finds the text inside it.
  VyxView* labelled(const std::string& label) const {
    return find([&](const ViewState& s) { return s.props->label && *s.props->label == label; });
  }
  // Finds the view that draws the text, so a click on the result lands on the words of a control
  // and not merely on its centre.
  VyxView* showing(const std::string& text) const {
    return find([&](const ViewState& s) { return s.text && s.text->text == text; });
  }
  // Waits until a view is there and laid out.
  VyxView* await(const std::function<VyxView*()>& lookup) {
    // The lookup is repeated on each poll because the page mounts and updates while the test
    // waits. The result is that of the last lookup, null if nothing matched.
    VyxView* found = nullptr;
    run_until([&] {
      found = lookup();
      return found && gtk_widget_get_width(GTK_WIDGET(found)) > 0 && gtk_widget_get_mapped(GTK_WIDGET(found));
    });
    return found;
  }

  // Waits until a view has stopped moving (a layer's show transition has
  // ended): the same bounds over a few frames.
  bool await_still(VyxView* view) {
    // Accepts null, so a caller can pass the result of await() without checking it first.
    if (!view) return false;
    graphene_rect_t last = bounds(view);
    int same_frames = 0;
    return run_until([&] {
      window_->settle(root());
      graphene_rect_t now = bounds(view);
      // Any movement starts the count again. With tops of 10, then 14, 14, 14, 14, the first 14
      // resets it to 0 and the next three bring it to 3.
      same_frames = graphene_rect_equal(&now, &last) ? same_frames + 1 : 0;
      last = now;
      return same_frames >= 3;
    });
  }

  // A view's bounds in the host's root view.
  graphene_rect_t bounds(VyxView* view) const {
    graphene_rect_t r;
    // GTK can't compute bounds when the two widgets share no ancestor, as when the view has left
    // the tree. The empty rectangle stands for that case.
    if (!gtk_widget_compute_bounds(GTK_WIDGET(view), root(), &r)) return GRAPHENE_RECT_INIT(0, 0, 0, 0);
    return r;
  }

  // Moves the pointer to (dx, dy) inside the view (its centre when negative)
  // and runs `action` (xdotool words: "click 1", "click 5", ...).
  void pointer(VyxView* view, const std::string& action, float dx = -1, float dy = -1) {
    ASSERT_NE(view, nullptr);
    graphene_rect_t b = bounds(view);
    // The offsets count from the view's corner. For a view at x 20 with width 100, a dx of 3 gives
    // 23 and the default of -1 gives the centre, 70.
    graphene_point_t in_root = GRAPHENE_POINT_INIT(b.origin.x + (dx < 0 ? b.size.width / 2 : dx),
                                                    b.origin.y + (dy < 0 ? b.size.height / 2 : dy));
    graphene_point_t in_window;
    ASSERT_TRUE(gtk_widget_compute_point(root(), GTK_WIDGET(window_->window()), &in_root, &in_window));
    double sx = 0, sy = 0;
    // xdotool counts from the corner of the window's surface, while GTK counts from the widget's
    // origin. The two can differ, for instance by a client-side shadow, so the transform is added
    // before rounding.
    gtk_native_get_surface_transform(GTK_NATIVE(window_->window()), &sx, &sy);
    const int x = static_cast<int>(std::lround(in_window.x + sx));
    const int y = static_cast<int>(std::lround(in_window.y + sy));
    // `--sync` waits until a window with the title exists, and `%1` names the first match. Move
    // and click go in one command, so the click happens where the pointer has just arrived.
    ASSERT_TRUE(testing::xdotool("search --sync --name " + title_ + " mousemove --window %1 " + std::to_string(x) +
                                 " " + std::to_string(y) + " " + action));
  }
  void click(VyxView* view, float dx = -1, float dy = -1) { pointer(view, "click 1", dx, dy); }
  // No window is named here: the keys go to whichever window has the keyboard, which is why open()
  // focuses it.
  void keys(const std::string& args) { ASSERT_TRUE(testing::xdotool(args)); }

  // The window's rendering inside a view's bounds, or a part of them.
  testing::Pixels shot(VyxView* view, std::optional<graphene_rect_t> part = std::nullopt) {
    // Settling comes before the bounds are read, so that the area and the picture belong to the
    // same layout.
    window_->settle(root());
    graphene_rect_t area = bounds(view);
    if (part) {
      // `part` is relative to the view: a part at (10, 0) of a view at (20, 40) is cut from (30,
      // 40).
      area = GRAPHENE_RECT_INIT(area.origin.x + part->origin.x, area.origin.y + part->origin.y, part->size.width,
                                part->size.height);
    }
    // Renders the whole root and cuts out the area, so anything the root draws over the view is in
    // the picture too.
    RenderNodePtr node = testing::render_node_of(root());
    return testing::render_pixels(root(), node.get(), area);
  }
  // Waits until the window shows what `holds` looks for where the view is.
  bool shows(VyxView* view, const std::function<bool(const testing::Pixels&)>& holds,
             std::optional<graphene_rect_t> part = std::nullopt) {
    // Each poll renders anew, and a condition that already holds passes at once.
    return run_until([&] { return holds(shot(view, part)); }, std::chrono::seconds(5));
  }
  static int count_near(const testing::Pixels& p, uint32_t rgba, int tolerance = 40) {
    int n = 0;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) n += pixel_near(p.at(x, y), rgba, tolerance) ? 1 : 0;
    }
    return n;
  }
  // Compares exactly, without tolerance. The sizes are checked as well because a 2 by 3 and a 3 by
  // 2 picture have equally long buffers.
  static bool same(const testing::Pixels& a, const testing::Pixels& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
  }

  // Succeeds at once if the line is already in the log, so clear the log before waiting for a
  // repeat.
  bool logged(const std::string& line) {
    return run_until([&] { return log_->has(line); }, std::chrono::seconds(5));
  }

  // The pages' handlers hold copies of this pointer, so the log outlives the fixture if a handler
  // still has it.
  std::shared_ptr<PageLog> log_ = std::make_shared<PageLog>();
  // Declared before window_, so that plain destruction also drops the window before the host.
  std::shared_ptr<VyxHost> host_;
  std::unique_ptr<testing::TestWindow> window_;
  std::string title_;
};

TEST_F(HostControls, ButtonsTakeClicksOnTheirLabelIconAndPadding) {
  auto [tx, rx] = unbounded_channel<UiAction>();
  auto log = log_;
  open([log, tx = tx]() -> RenderFn {
    // The window shell's focus root, as pages run under it.
    corvanta::app::key_focus::key_focus_root(bounded_channel<corvanta::app::key_focus::ViewWake>(1).first);
    return [log, tx] {
      ButtonProps save{.label = "Save", .on_press = [log] { log->add("save"); }};
      // The label gives the test a way to find and click the icon by itself.
      save.icon = view(Styles().size(14, 14).background(Color::rgb(200, 0, 0))).label("save icon");
      corvanta::app::view::ButtonSpec post{
          .action = UiAction{corvanta::app::workflow::ui_action::Navigate{3}},
          .label = "Post",
          .icon = std::nullopt,
          .colour = kTheme.accent,
          .disabled_reason = std::nullopt,
      };
      return column(Styles().padding(20).gap(12).align_items(Align::Start))
          .child(button(std::move(save)))
          .child(corvanta::app::view::action_button(std::move(post), tx, false));
    };
  });
  VyxView* save = await([&] { return labelled("Save"); });
  ASSERT_NE(save, nullptr);
  click(showing("Save"));
  ASSERT_TRUE(logged("save")) << "the label";
  // All three clicks log the same "save". Without the clear, the next wait would pass on the
  // previous click's line.
  log_->clear();
  click(labelled("save icon"));
  ASSERT_TRUE(logged("save")) << "the icon";
  log_->clear();
  click(save, 3, 3);
  ASSERT_TRUE(logged("save")) << "the padding";

  // The pointer rests on the button: its top border shows the hover colour.
  const uint32_t accent = kTheme.accent.light.rgba;
  // A strip one pixel high along the top border, 10 pixels short at each end to keep clear of the
  // corners. A button 80 wide leaves 60 pixels to count.
  const graphene_rect_t top_edge = GRAPHENE_RECT_INIT(10, 0, bounds(save).size.width - 20, 1);
  EXPECT_TRUE(shows(save, [&](const testing::Pixels& p) { return count_near(p, accent, 12) > 10; }, top_edge));

  // The view kit's button posts its action from a click on its label.
  click(showing("Post"));
  std::optional<UiAction> posted;
  // try_recv() doesn't block, so run_until can keep polling. The assignment keeps the action,
  // which has left the channel by the time it is checked.
  ASSERT_TRUE(run_until([&] { return (posted = rx.try_recv()).has_value(); }));
  auto* navigate = std::get_if<corvanta::app::workflow::ui_action::Navigate>(&*posted);
  ASSERT_NE(navigate, nullptr);
  EXPECT_EQ(navigate->page, 3);
  // The first button lost the hover: no border in the accent any more.
  EXPECT_TRUE(shows(save, [&](const testing::Pixels& p) { return count_near(p, accent, 12) == 0; }, top_edge));
}

// Keys typed in one go reach the window before the engine has answered the
// first: Space still activates the button that Tab focused before it.
TEST_F(HostControls, KeysTypedAtOnceMeetTheBindingsOfTheKeysBefore) {
  auto [tx, rx] = unbounded_channel<UiAction>();
  open([tx = tx]() -> RenderFn {
    corvanta::app::key_focus::key_focus_root(bounded_channel<corvanta::app::key_focus::ViewWake>(1).first);
    return [tx] {
      auto spec = [](uint8_t page, std::string label) {
        return corvanta::app::view::ButtonSpec{
            .action = UiAction{corvanta::app::workflow::ui_action::Navigate{page}},
            .label = std::move(label),
            .icon = std::nullopt,
            .colour = kTheme.accent,
            .disabled_reason = std::nullopt,
        };
      };
      Element buttons = column(Styles().padding(20).gap(12).align_items(Align::Start));
      for (uint8_t page = 1; page <= 3; ++page) {
        buttons.child(corvanta::app::view::action_button(spec(page, "Page " + std::to_string(page)), tx, false));
      }
      return buttons;
    };
  });
  // The three buttons come from one render, so waiting for the last covers the others.
  ASSERT_NE(await([&] { return labelled("Page 3"); }), nullptr);
  // One xdotool call sends all three keys with no wait for the page in between. The Tabs go to
  // Page 1 and then Page 2, so Space has to post Navigate 2.
  keys("key Tab Tab space");
  std::optional<UiAction> posted;
  ASSERT_TRUE(run_until([&] { return (posted = rx.try_recv()).has_value(); }));
  auto* navigate = std::get_if<corvanta::app::workflow::ui_action::Navigate>(&*posted);
  ASSERT_NE(navigate, nullptr);
  EXPECT_EQ(navigate->page, 2) << "the second button, which two Tabs focused";
}

TEST_F(HostControls, ListRowsCheckboxesAndSwitchesTakeClicksAnywhereOnThem) {
  auto log = log_;
  open([log]() -> RenderFn {
    Signal<bool> checked = create_signal(false, by_value<bool>());
    Signal<bool> on = create_signal(false, by_value<bool>());
    log_each(log, [checked] { return std::string("checkbox ") + (checked.get() ? "on" : "off"); });
    log_each(log, [on] { return std::string("switch ") + (on.get() ? "on" : "off"); });
    return [log, checked, on] {
      std::vector<Element> rows;
      for (int i = 0; i < 40; ++i) {
        rows.push_back(row(Styles().items_center().gap(8).padding(4, 8).hovered(
                               Decoration().background_color(kTheme.accent.scaled_alpha(0.1f))))
                           .key(std::to_string(i))
                           .on_press([log, i] { log->add("row " + std::to_string(i)); })
                           .child(view(Styles().size(16, 16).background(kTheme.accent)).label("icon " + std::to_string(i)))
                           .child(text("Row " + std::to_string(i), Styles().grow()))
                           .child(text(std::to_string(i % 7))));
      }
      return column(Styles().padding(12).gap(10))
          .child(checkbox(checked, "Remember"))
          .child(toggle_switch(on, "Enabled"))
          .child(scroll_area(std::move(rows), {}, false, Styles().height(200)));
    };
  });
  ASSERT_NE(await([&] { return showing("Row 3"); }), nullptr);
  click(showing("Row 3"));
  ASSERT_TRUE(logged("row 3")) << "a row's text";
  click(labelled("icon 5"));
  ASSERT_TRUE(logged("row 5")) << "a row's icon";

  const uint32_t accent = kTheme.accent.light.rgba;
  VyxView* box = labelled("Remember");
  // With no accent pixels before the click, those counted afterwards must come from the change of
  // state.
  EXPECT_EQ(count_near(shot(box), accent, 12), 0);
  click(showing("Remember"));
  ASSERT_TRUE(logged("checkbox on")) << "the checkbox's label";
  // The box fills with the accent once checked.
  EXPECT_TRUE(shows(box, [&](const testing::Pixels& p) { return count_near(p, accent, 12) > 50; }));

  VyxView* toggle = labelled("Enabled");
  EXPECT_EQ(count_near(shot(toggle), accent, 12), 0);
  click(showing("Enabled"));
  ASSERT_TRUE(logged("switch on")) << "the switch's label";
  EXPECT_TRUE(shows(toggle, [&](const testing::Pixels& p) { return count_near(p, accent, 12) > 200; }));
  // Its track, not only its label.
  click(labelled("Enabled"), 10, -1);
  EXPECT_TRUE(logged("switch off"));
}

TEST_F(HostControls, TheWheelScrollsTheListUnderThePointer) {
  auto log = log_;
  open([log]() -> RenderFn {
    return [log] {
      std::vector<Element> rows;
      for (int i = 0; i < 60; ++i) {
        // Sixty rows of 30 make 1800 pixels of content in an area 240 high, so there is plenty to
        // scroll.
        rows.push_back(row(Styles().height(30).items_center().padding_horizontal(8))
                           .on_press([log, i] { log->add("row " + std::to_string(i)); })
                           .child(text("Item " + std::to_string(i))));
      }
      return column(Styles().padding(12)).child(scroll_area(std::move(rows), {}, false, Styles().height(240)).label("list"));
    };
  });
  VyxView* first = await([&] { return showing("Item 1"); });
  ASSERT_NE(first, nullptr);
  VyxView* list = labelled("list");
  testing::Pixels before = shot(list);
  const float top = bounds(first).origin.y;
  // Button 5 is the wheel turned down, here by three notches.
  pointer(first, "click --repeat 3 5");
  // More than 30 means more than one row's height, so a different row now lies where row 1 was.
  ASSERT_TRUE(run_until([&] { return bounds(first).origin.y < top - 30; })) << "the rows moved up";
  // Let the scroll come to rest, then click where row 1 was.
  float at = bounds(first).origin.y;
  // Each round waits up to 300 ms for the row to leave its last known place. The loop ends when a
  // whole round passes without movement.
  while (run_until([&] { return bounds(first).origin.y != at; }, std::chrono::milliseconds(300))) {
    at = bounds(first).origin.y;
  }
  EXPECT_FALSE(same(shot(list), before));
  graphene_rect_t row_one = bounds(first);
  // `top` is in root coordinates and pointer() adds the list's origin, so that origin is
  // subtracted first. With the list at 12, the old top at 47 and a height of 16, the offset is 35
  // + 8 = 43.
  click(list, 20, top - bounds(list).origin.y + row_one.size.height / 2);
  ASSERT_TRUE(run_until([&] { return !log_->lines().empty(); }));
  // Only row presses write to this page's log, so the first line belongs to this click. "row 1"
  // would mean that the hit test still used the positions from before the scroll.
  const std::string hit = log_->lines().front();
  EXPECT_NE(hit, "row 1");
  EXPECT_TRUE(hit.starts_with("row ")) << hit;
}

TEST_F(HostControls, ASelectOpensAndPicksByClickAndByKeys) {
  auto log = log_;
  open([log]() -> RenderFn {
    Signal<std::size_t> selected = create_signal(std::size_t{0}, by_value<std::size_t>());
    log_each(log, [selected] { return "selected " + std::to_string(selected.get()); });
    return [selected] {
      return column(Styles().padding(20)).child(select({"Red", "Green", "Blue"}, selected));
    };
  });
  ASSERT_TRUE(logged("selected 0"));
  // The page gives the trigger no label, so its accessibility role identifies it.
  VyxView* trigger = await([&] { return find([](const ViewState& s) { return s.props->role == *accessibility_role("combobox"); }); });
  ASSERT_NE(trigger, nullptr);
  testing::Pixels closed = shot(trigger);
  click(trigger);
  VyxView* green = await([&] { return labelled("Green"); });
  // pointer() works out its target once, so a click on an option that is still moving could miss
  // it.
  ASSERT_TRUE(await_still(green));
  // The list shows under the trigger.
  EXPECT_GT(bounds(green).origin.y, bounds(trigger).origin.y + bounds(trigger).size.height);
  click(showing("Green"));
  ASSERT_TRUE(logged("selected 1"));
  // Blue is not the chosen option, so its label can be found only while the list is open.
  ASSERT_TRUE(run_until([&] { return labelled("Blue") == nullptr; })) << "the list closed";
  EXPECT_TRUE(shows(trigger, [&](const testing::Pixels& p) { return !same(p, closed); })) << "the trigger shows the new choice";
  EXPECT_NE(showing("Green"), nullptr);

  // By keys: the highlight starts on the current option.
  click(trigger);
  ASSERT_NE(await([&] { return labelled("Blue"); }), nullptr);
  // From Green at index 1, one Down reaches Blue at index 2. A highlight that began at the top
  // would end on index 1 instead.
  keys("key Down");
  keys("key Return");
  ASSERT_TRUE(logged("selected 2"));
  ASSERT_TRUE(run_until([&] { return labelled("Red") == nullptr; }));
  // Escape closes without a change.
  click(trigger);
  ASSERT_NE(await([&] { return labelled("Red"); }), nullptr);
  keys("key Up key Escape");
  ASSERT_TRUE(run_until([&] { return labelled("Red") == nullptr; }));
  // "selected 1" is in the log from the earlier click, so its presence alone proves nothing. It
  // must not be the last line, as it would be had Escape taken the option that Up highlighted.
  EXPECT_FALSE(log_->has("selected 1") && log_->lines().back() == "selected 1");
}

TEST_F(HostControls, ATextFieldTakesTypingSelectionDeletionEnterAndPageValues) {
  auto log = log_;
  open([log]() -> RenderFn {
    Signal<std::string> value = create_signal(std::string(), by_value<std::string>());
    log_each(log, [value] { return "value " + value.get(); });
    return [log, value] {
      TextFieldOptions options;
      options.placeholder = "Name";
      options.width = 240;
      options.on_submit = [log](const std::string& text) { log->add("submit " + text); };
      return column(Styles().padding(20).gap(12).align_items(Align::Start))
          .child(view().label("field box").child(text_field(value, std::move(options))))
          .child(button(ButtonProps{.label = "Clear", .on_press = [value] { value.set(""); }}))
          .child(button(ButtonProps{.label = "Fill", .on_press = [value] { value.set("filled"); }}));
    };
  });
  // The field is found by its placeholder, which also serves as its label.
  VyxView* field = await([&] { return labelled("Name"); });
  ASSERT_NE(field, nullptr);
  GtkWidget* entry = nullptr;
  ASSERT_TRUE(run_until([&] {
    GtkWidget* text = text_field_widget(field);
    if (text && GTK_IS_TEXT(text) && gtk_widget_get_mapped(text) && gtk_widget_get_width(text) > 0) entry = text;
    return entry != nullptr;
  })) << "the field is editable on its first frame";
  // The typed text has this colour and the placeholder a lighter one, so a narrow tolerance of 24
  // tells them apart.
  const uint32_t ink = kTheme.text.light.rgba;
  EXPECT_LT(count_near(shot(field), ink, 24), 5) << "an empty field shows its lighter placeholder";

  click(field);
  // Drops the "value " logged at the mount, so that the reports counted below come from the typing
  // alone.
  log_->clear();
  keys("type --delay 30 hello");
  ASSERT_TRUE(logged("value hello"));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "hello");
  // One report per idle at most: every report a longer prefix.
  std::vector<std::string> reports = log_->lines();
  EXPECT_LE(reports.size(), 5u);
  // Strict growth rules out a repeated or older value: "value he", "value hell", "value hello"
  // passes, and a second "value he" would not.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i].size(), reports[i - 1].size());
  EXPECT_GT(count_near(shot(field), ink, 24), 20) << "the typed text shows";

  keys("key ctrl+a key Delete");
  // The log was cleared before the typing, so the bare "value " can come only from the emptied
  // field.
  ASSERT_TRUE(logged("value ")) << "select all and delete";
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "");
  keys("type --delay 30 abc");
  keys("key Return");
  ASSERT_TRUE(logged("submit abc"));

  click(showing("Clear"));
  // The button sets the signal on the engine thread and the entry follows later, so its text is
  // polled.
  ASSERT_TRUE(run_until([&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(entry))).empty(); }))
      << "the page clears the field";
  EXPECT_LT(count_near(shot(field), ink, 24), 5);
  click(showing("Fill"));
  ASSERT_TRUE(run_until([&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(entry))) == "filled"; }))
      << "the page sets the field";
  EXPECT_GT(count_near(shot(field), ink, 24), 20);
}

TEST_F(HostControls, ALayerClosesFromItsButtonAndFromEscapeAndADialogAnswers) {
  auto log = log_;
  open([log]() -> RenderFn {
    Signal<bool> open_layer = create_signal(false, by_value<bool>());
    EngineContext* ctx = EngineContext::current();
    // The 1 is the target that the dialog command below is emitted with, and the answer comes back
    // under it. The dialog's own id, 7, is a separate number.
    ctx->on_event(1, ViewEventKind::Dialog, [log](const Value& answer) {
      const Value* index = answer.field("index");
      // An answer without a numeric index is logged as "dialog -9", so a malformed answer shows up
      // in the log.
      std::optional<double> n = index ? index->as_number() : std::nullopt;
      log->add("dialog " + std::to_string(n ? static_cast<int>(*n) : -9));
    });
    return [log, open_layer, ctx] {
      Element page = column(Styles().padding(20).gap(12).align_items(Align::Start))
                         .child(button(ButtonProps{.label = "Open layer", .on_press = [open_layer] { open_layer.set(true); }}))
                         .child(button(ButtonProps{.label = "Ask", .on_press = [ctx] {
                                                     Dialog d;
                                                     d.id = 7;
                                                     d.title = "Discard changes?";
                                                     d.buttons = {{"Keep", DialogButtonStyle::Cancel},
                                                                  {"Discard", DialogButtonStyle::Destructive}};
                                                     ctx->emit(op::Command{cmd::Dialog{dialog_value(d)}, 1});
                                                   }}));
      // Reading the signal while rendering ties the page to it: setting it renders the page again,
      // with or without the layer.
      if (open_layer.get()) {
        page.child(layer()
                       .on(ViewEventKind::RequestClose, [log, open_layer](const Value&) {
                         // Differs from the Close button's "closed", so the log tells which of the
                         // two ways took the layer down.
                         log->add("layer asked to close");
                         open_layer.set(false);
                       })
                       .child(column(Styles()
                                         .absolute()
                                         .left(100)
                                         .top(120)
                                         .size(200, 120)
                                         .padding(16)
                                         .background(kTheme.accent))
                                  .label("panel")
                                  .child(button(ButtonProps{.label = "Close",
                                                            .on_press = [log, open_layer] {
                                                              log->add("closed");
                                                              open_layer.set(false);
                                                            },
                                                            .colour = Color::rgb(255, 255, 255)}))));
      }
      return page;
    };
  });
  VyxView* opener = await([&] { return labelled("Open layer"); });
  ASSERT_NE(opener, nullptr);
  click(showing("Open layer"));
  VyxView* panel = await([&] { return labelled("panel"); });
  ASSERT_TRUE(await_still(panel));
  // The panel covers 200 by 120, or 24000 pixels. The threshold of 15000 leaves room for the white
  // Close button on it.
  EXPECT_GT(count_near(shot(panel), kTheme.accent.light.rgba, 12), 15000) << "the panel shows";
  click(showing("Close"));
  ASSERT_TRUE(logged("closed"));
  ASSERT_TRUE(run_until([&] { return labelled("panel") == nullptr; }));

  click(showing("Open layer"));
  ASSERT_TRUE(await_still(await([&] { return labelled("panel"); })));
  keys("key Escape");
  ASSERT_TRUE(logged("layer asked to close"));
  ASSERT_TRUE(run_until([&] { return labelled("panel") == nullptr; }));

  // The in-window dialog: its buttons are GTK buttons over the page.
  VyxView* ask = labelled("Ask");
  testing::Pixels before = shot(ask);
  click(showing("Ask"));
  GtkWidget* discard = nullptr;
  ASSERT_TRUE(run_until([&] {
    // The dialog's buttons are plain GTK widgets and not views, so find() can't see them. This
    // walk starts from the host's own widget and looks for a mapped button by its label.
    std::vector<GtkWidget*> todo{host_->widget()};
    while (!todo.empty() && !discard) {
      GtkWidget* w = todo.back();
      todo.pop_back();
      if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
          std::string(gtk_button_get_label(GTK_BUTTON(w))) == "Discard" && gtk_widget_get_mapped(w)) {
        discard = w;
      }
      for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) todo.push_back(c);
    }
    return discard != nullptr;
  }));
  EXPECT_TRUE(shows(ask, [&](const testing::Pixels& p) { return !same(p, before); })) << "the dialog's backdrop covers the page";
  graphene_rect_t b;
  // pointer() takes only views, so the button's centre is worked out here with the same surface
  // offset.
  ASSERT_TRUE(gtk_widget_compute_bounds(discard, GTK_WIDGET(window_->window()), &b));
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window_->window()), &sx, &sy);
  ASSERT_TRUE(testing::xdotool("search --sync --name " + title_ + " mousemove --window %1 " +
                               std::to_string(static_cast<int>(b.origin.x + sx + b.size.width / 2)) + " " +
                               std::to_string(static_cast<int>(b.origin.y + sy + b.size.height / 2)) + " click 1"));
  // Answers count from 0 in the order of `d.buttons`: Keep is 0 and Discard is 1.
  ASSERT_TRUE(logged("dialog 1"));
}

TEST_F(HostControls, AFaultOfAHandlerGoesToTheLogAndTheNextClickStillWorks) {
  auto log = log_;
  open([log]() -> RenderFn {
    auto clicks = std::make_shared<int>(0);
    return [log, clicks] {
      return column(Styles().padding(20).align_items(Align::Start))
          .child(button(ButtonProps{.label = "Fragile", .on_press = [log, clicks] {
                                      // The count goes up before the throw, so the second press
                                      // sees 2 and logs.
                                      if (++*clicks == 1) throw std::runtime_error("boom");
                                      log->add("second click");
                                    }}));
    };
  });
  // Must exist before the click that throws, or the fault's log line would not be captured.
  testing::LogCapture capture;
  ASSERT_NE(await([&] { return showing("Fragile"); }), nullptr);
  click(showing("Fragile"));
  // Filters the captured lines afresh on each call, so the wait below sees lines that arrive while
  // it polls.
  auto fault_lines = [&] {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
      if (line.domain == "vyx::fault") out.push_back(line.message);
    }
    return out;
  };
  ASSERT_TRUE(run_until([&] { return !fault_lines().empty(); }));
  EXPECT_NE(fault_lines().front().find("failed: boom"), std::string::npos) << fault_lines().front();
  click(showing("Fragile"));
  // This line needs a second run of the same handler, so it shows that the button stayed bound and
  // the engine went on after the exception.
  EXPECT_TRUE(logged("second click"));
}

}  // namespace
}  // namespace vyx::host
