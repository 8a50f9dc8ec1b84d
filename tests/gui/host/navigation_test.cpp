// Navigation on the test display: screens pushed and popped with their
// transitions, layers opened and closed with the focus handed back, back
// steps and their events, and effect transitions over an overlay. End states
// and event order only; frame counts are never checked.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/navigation/nav_back.hpp"
#include "host/navigation/navigation.hpp"
#include "host/surface.hpp"
#include "host/navigation/vyx_nav_layer.hpp"
#include "host/view/vyx_view.hpp"
#include "tests/support/batch_surface.hpp"
#include "tests/support/widget_harness.hpp"
#include "vyx/engine/mailbox.hpp"

namespace vyx::host {
namespace {

using testing::run_until;

// Equality covers node and kind, so whole event lists compare with EXPECT_EQ, order included. The
// value a message carries is left out; drain() keeps it apart for RequestClose.
struct Event {
  uint32_t node;
  ViewEventKind kind;
  friend bool operator==(const Event&, const Event&) = default;
};

// gtest finds this through the argument's namespace and prints failed comparisons as node:name
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << e.node << ":" << view_event_name(static_cast<uint32_t>(e.kind));
}

constexpr uint32_t kContainer = 10;

// Fixture for the navigation tests. Op batches go in through run(), messages for the engine come
// back through mailbox_, and drain() sorts them into the three lists below. These lists only grow,
// so a test that wants just the later events has to clear them itself.
class Navigation : public testing::BatchSurface {
 protected:
  void SetUp() override {
    // The base class goes first because surface_ is used right after it.
    BatchSurface::SetUp();
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
    // A container without width changes screens without a transition, so nothing may start before
    // the root has its width of 300.
    ASSERT_TRUE(run_until([&] { return view_state(surface_->root())->frame.width == 300; }));
  }

  // Reads what reached the engine since the last call.
  void drain() {
    for (auto& item : mailbox_->take_all()) {
      auto* m = std::get_if<EngineMessage>(&item);
      // The mailbox can hold other kinds of item; those are dropped here.
      if (!m) continue;
      if (auto* e = m->get<msg::ViewEvent>()) {
        // Insets are checked through their own message.
        if (e->kind == static_cast<uint32_t>(ViewEventKind::Insets)) continue;
        // Kept in order of arrival, which the tests rely on when they compare sequences such as
        // RequestClose before Dismiss.
        events_.push_back({e->node, static_cast<ViewEventKind>(e->kind)});
        // Added in step with the event but cleared separately: events_.clear() leaves these values
        // in place.
        if (e->kind == static_cast<uint32_t>(ViewEventKind::RequestClose)) request_close_values_.push_back(e->value);
      }
      if (auto* i = m->get<msg::Insets>()) insets_.push_back(i->node);
    }
  }
  // Returns a copy of everything gathered since events_ was last cleared, not just what is new.
  // Clearing without a drain() first leaves unread messages in the mailbox, and they turn up in
  // the next call.
  std::vector<Event> events() {
    drain();
    return events_;
  }
  // Filters the whole gathered list and keeps its order, so events from earlier steps are counted
  // again unless the test cleared them.
  std::vector<Event> events_of(ViewEventKind kind) {
    drain();
    std::vector<Event> out;
    std::ranges::copy_if(events_, std::back_inserter(out), [&](const Event& e) { return e.kind == kind; });
    return out;
  }

  // The borrow ends with this expression. Holding it while the main loop runs would make
  // navigation count as busy and back steps would be dropped.
  std::size_t transitions() { return surface_->navigation.borrow()->transitions.size(); }
  bool settle_transitions() { return run_until([&] { return transitions() == 0; }); }

  // Create, size and insert go into the batch in this order, so the view exists before it is named
  // as a child. The default frame fills the 300 by 200 root.
  static void add_view(OpBatch& b, uint32_t id, ViewKind kind, uint32_t parent, Rect frame = {0, 0, 300, 200}) {
    b.push_back(op::CreateView{id, kind});
    b.push_back(op::SetFrame{frame.x, frame.y, frame.width, frame.height, id});
    b.push_back(op::InsertChild{.parent = parent, .child = id});
  }
  // A container at the root with screens, shown at once.
  void container_with(std::initializer_list<uint32_t> screens, uint32_t id = kContainer, uint32_t parent = 1) {
    // The container is added before its screens, and the last screen in the list ends up on top:
    // {11, 12} shows 12 and hides 11. A failed ASSERT leaves only this helper, so the calling test
    // still goes on.
    OpBatch b;
    add_view(b, id, ViewKind::NavigationContainer, parent);
    for (uint32_t s : screens) add_view(b, s, ViewKind::NavigationScreen, id);
    run(std::move(b));
    ASSERT_TRUE(settle_transitions());
  }
  // Uses a batch of its own, so the container already has a top screen to move away from. It does
  // not wait: the transition is still running on return.
  void push(uint32_t screen, uint32_t container = kContainer) {
    OpBatch b;
    add_view(b, screen, ViewKind::NavigationScreen, container);
    run(std::move(b));
  }
  // Registers a blend effect for the screen and pushes it in the same batch.
  void push_with_effect(uint32_t screen) {
    auto effect = std::make_shared<const vyx::NavEffect>(vyx::NavEffect{.program = {.op = ShaderOp::Blend}});
    OpBatch b;
    // The effect is set under the screen's id before the view with that id is created, so the
    // setting has to be accepted ahead of the view.
    b.push_back(op::SetNavigationState{op::NavEffectSetting{effect, 150.0}, screen});
    add_view(b, screen, ViewKind::NavigationScreen, kContainer);
    run(std::move(b));
  }
  // Reads the flag a parent sets on its child, not whether the widget is on screen. A child of a
  // hidden screen can still answer true; use gtk_widget_get_mapped for that question.
  bool visible(uint32_t id) { return gtk_widget_get_child_visible(widget(id)); }
  float translation_x(uint32_t id) { return view_state(view(id))->host_translation_x; }
  std::vector<GtkWidget*> nav_widgets_in(GtkWidget* parent) {
    std::vector<GtkWidget*> out;
    for (GtkWidget* c = gtk_widget_get_first_child(parent); c; c = gtk_widget_get_next_sibling(c)) {
      if (VYX_IS_NAV_LAYER(c)) out.push_back(c);
    }
    return out;
  }
  bool back() {
    // The mutable borrow lasts for the whole back step and is released on return, so the main loop
    // can run normally afterwards.
    auto state = surface_->navigation.borrow_mut();
    return navigate_back(*state, *surface_);
  }

  // Shared with the EngineSender installed in SetUp, which writes to it while drain() empties it.
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::vector<Event> events_;
  std::vector<Value> request_close_values_;
  std::vector<uint32_t> insets_;
};

TEST_F(Navigation, FirstScreenShowsAtOnceAndPushSlidesTheNewScreenIn) {
  container_with({11});
  EXPECT_TRUE(visible(11));
  drain();
  EXPECT_NE(std::ranges::find(insets_, 11u), insets_.end()) << "the first screen's insets are reported";

  push(12);
  ASSERT_EQ(transitions(), 1u);
  // Both screens stay visible while the slide runs; the covered one is hidden only at the end.
  EXPECT_TRUE(visible(11));
  EXPECT_TRUE(visible(12));
  EXPECT_GT(translation_x(12), 0.0f) << "the incoming screen starts off to the right";
  ASSERT_TRUE(settle_transitions());
  EXPECT_FALSE(visible(11));
  EXPECT_TRUE(visible(12));
  // The transition must leave both screens neutral, the hidden one too, or it would come back
  // shifted or faded when shown again.
  for (uint32_t id : {11u, 12u}) {
    EXPECT_EQ(translation_x(id), 0.0f);
    EXPECT_EQ(view_state(view(id))->transition_opacity, 1.0f);
  }
  // A push covers the old screen without dismissing it.
  EXPECT_TRUE(events_of(ViewEventKind::Dismiss).empty());
}

TEST_F(Navigation, RemovingTheTopScreenPopsFromAGhostThatIsGoneAtTheEnd) {
  container_with({11, 12});
  ASSERT_TRUE(visible(12));
  ASSERT_TRUE(window_->settle(widget(kContainer)));
  // The view is deleted in the batch that removes it, so the pop cannot animate the real widget
  // and needs a ghost in its place.
  run({op::RemoveChild{12}, op::DeleteView{12}});
  ASSERT_EQ(transitions(), 1u);
  EXPECT_EQ(nav_widgets_in(widget(kContainer)).size(), 1u) << "the removed screen leaves as a ghost";
  EXPECT_TRUE(visible(11));
  ASSERT_TRUE(settle_transitions());
  EXPECT_TRUE(nav_widgets_in(widget(kContainer)).empty());
  EXPECT_TRUE(visible(11));
  EXPECT_EQ(translation_x(11), 0.0f);
  // The framework removed it: no Dismiss is due.
  EXPECT_TRUE(events_of(ViewEventKind::Dismiss).empty());
}

TEST_F(Navigation, RemovingAndReinsertingTheTopInOneBatchChangesNothing) {
  container_with({11, 12});
  // The stack is [11, 12] before and after the batch. Acting on each op alone would pop and push
  // 12; only the end result counts.
  run({op::RemoveChild{12}, op::InsertChild{.parent = kContainer, .child = 12}});
  EXPECT_EQ(transitions(), 0u);
  EXPECT_TRUE(nav_widgets_in(widget(kContainer)).empty());
  EXPECT_TRUE(visible(12));
  EXPECT_FALSE(visible(11));
}

TEST_F(Navigation, ContainerWithoutWidthChangesTopWithoutTransition) {
  OpBatch b;
  // The empty frame is passed explicitly because the default would give the container a width, and
  // container_with offers no way to change it.
  add_view(b, kContainer, ViewKind::NavigationContainer, 1, {0, 0, 0, 0});
  add_view(b, 11, ViewKind::NavigationScreen, kContainer);
  run(std::move(b));
  push(12);
  EXPECT_EQ(transitions(), 0u);
  EXPECT_TRUE(visible(12));
  EXPECT_FALSE(visible(11));
}

// A GtkText hosted in a view of the surface, holding the focus.
GtkWidget* focused_text(VyxView* host, testing::TestWindow& window) {
  GtkWidget* text = gtk_text_new();
  gtk_editable_set_text(GTK_EDITABLE(text), "hello");
  attach_child_widget(host, text, Rect{0, 0, 100, 30});
  window.settle(GTK_WIDGET(host));
  gtk_widget_grab_focus(text);
  // GtkText selects its content when it grabs the focus. Clearing that here lets later checks tell
  // whether something selected the text again.
  gtk_editable_select_region(GTK_EDITABLE(text), 0, 0);
  return text;
}

TEST_F(Navigation, LayerTakesTheFocusAndGivesItBackWhenTheFrameworkRemovesIt) {
  GtkWidget* text = focused_text(surface_->root(), *window_);
  ASSERT_EQ(gtk_root_get_focus(GTK_ROOT(window_->window())), text);
  container_with({11});

  OpBatch open;
  add_view(open, 20, ViewKind::NavigationLayer, 1);
  run(std::move(open));
  // The layer has nothing focusable of its own, so the focus is empty and not left on the covered
  // text.
  EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(window_->window())), nullptr);
  EXPECT_EQ(gtk_widget_get_last_child(GTK_WIDGET(surface_->root())), widget(20)) << "a layer lies above everything";
  EXPECT_FALSE(gtk_widget_get_can_focus(widget(kContainer))) << "only the top layer's subtree takes the focus";
  EXPECT_TRUE(gtk_widget_get_can_focus(widget(20)));
  EXPECT_TRUE(events_of(ViewEventKind::Show).empty()) << "Show follows the show transition";
  ASSERT_TRUE(settle_transitions());
  EXPECT_EQ(events_of(ViewEventKind::Show), (std::vector<Event>{{20, ViewEventKind::Show}}));
  EXPECT_EQ(view_state(view(20))->frame, (Rect{0, 0, 300, 200})) << "a layer is sized to the root";

  ASSERT_TRUE(window_->settle(widget(20)));
  // Only removed, not deleted, so widget(20) can still be asked for its parent below.
  run({op::RemoveChild{20}});
  // The focus comes back as soon as the layer is removed, before the hide transition has ended.
  EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(window_->window())), text);
  int start = -1;
  int end = -1;
  // A plain focus grab would select all of "hello", so this also checks how the focus was handed
  // back.
  EXPECT_FALSE(gtk_editable_get_selection_bounds(GTK_EDITABLE(text), &start, &end)) << "the text is not selected";
  EXPECT_TRUE(gtk_widget_get_can_focus(widget(kContainer)));
  EXPECT_EQ(gtk_widget_get_parent(widget(20)), nullptr);
  // The container is a child of the root as well, but it is not a nav layer widget, so the ghost
  // is the only one counted.
  EXPECT_EQ(nav_widgets_in(GTK_WIDGET(surface_->root())).size(), 1u) << "the closed layer sinks as a ghost";
  EXPECT_TRUE(events_of(ViewEventKind::Dismiss).empty()) << "Dismiss follows the hide transition";
  ASSERT_TRUE(settle_transitions());
  EXPECT_TRUE(nav_widgets_in(GTK_WIDGET(surface_->root())).empty());
  EXPECT_EQ(events(), (std::vector<Event>{{20, ViewEventKind::Show}, {20, ViewEventKind::Dismiss}}));
}

TEST_F(Navigation, LayerWithoutAnimationShowsAtOnceInThePassAfterItsBatch) {
  OpBatch b;
  add_view(b, 20, ViewKind::NavigationLayer, 1);
  // Configured in the batch that creates it, so the settings are there when the pass shows the
  // layer. Show and Dismiss are then both expected without waiting for a transition.
  b.push_back(op::ConfigureNavigationLayer{{0, 1, 1, 1, 2, 0, 0}, 20});
  run(std::move(b));
  EXPECT_EQ(transitions(), 0u);
  EXPECT_EQ(events_of(ViewEventKind::Show), (std::vector<Event>{{20, ViewEventKind::Show}}));
  run({op::RemoveChild{20}});
  EXPECT_EQ(events_of(ViewEventKind::Dismiss), (std::vector<Event>{{20, ViewEventKind::Dismiss}}));
}

TEST_F(Navigation, BackClosesALayerWithOneDismissAndAsksToCloseOtherwise) {
  OpBatch b;
  add_view(b, 20, ViewKind::NavigationLayer, 1);
  // Inserted after 20 and so on top of it: back has to deal with 21 first.
  add_view(b, 21, ViewKind::NavigationLayer, 1);
  b.push_back(op::ConfigureNavigationLayer{{0, 0, 1, 1, 0, 0, 0}, 21});  // back does not close it
  run(std::move(b));
  ASSERT_TRUE(settle_transitions());
  drain();
  // Drops the Show events of both layers, so the exact comparisons below start from an empty list.
  events_.clear();

  EXPECT_TRUE(back());
  // Asking is all that happens: no Dismiss follows, since the framework decides whether the layer
  // closes.
  EXPECT_EQ(events(), (std::vector<Event>{{21, ViewEventKind::RequestClose}}));
  ASSERT_EQ(request_close_values_.size(), 1u);
  const ValueObject* reason = request_close_values_[0].as_object();
  ASSERT_TRUE(reason && reason->size() == 1);
  EXPECT_EQ((*reason)[0].first, "reason");
  EXPECT_EQ(*(*reason)[0].second.as_text(), "cancel");
  EXPECT_EQ(gtk_widget_get_parent(widget(21)), GTK_WIDGET(surface_->root())) << "the layer stays open";

  run({op::RemoveChild{21}});
  ASSERT_TRUE(settle_transitions());
  EXPECT_EQ(events_of(ViewEventKind::Dismiss), (std::vector<Event>{{21, ViewEventKind::Dismiss}}));
  events_.clear();
  ASSERT_TRUE(window_->settle(widget(20)));
  EXPECT_TRUE(back());
  // Both events are there before any transition has settled, with the request ahead of the
  // Dismiss.
  EXPECT_EQ(events(), (std::vector<Event>{{20, ViewEventKind::RequestClose}, {20, ViewEventKind::Dismiss}}));
  EXPECT_EQ(gtk_widget_get_parent(widget(20)), nullptr) << "closed at once";
  ASSERT_TRUE(settle_transitions());
  run({op::RemoveChild{20}, op::DeleteView{20}});
  ASSERT_TRUE(settle_transitions());
  // events_ was last cleared before back closed layer 20, so this one is the Dismiss sent then.
  EXPECT_EQ(events_of(ViewEventKind::Dismiss).size(), 1u) << "not again when the framework removes it";
  EXPECT_FALSE(back()) << "nothing left to go back to";
}

TEST_F(Navigation, BackPopsTheInnermostMappedContainerFirst) {
  constexpr uint32_t kInner = 30;
  constexpr uint32_t kHidden = 40;
  container_with({11, 12});
  container_with({41, 42}, kHidden, 11);  // inside the hidden screen 11
  // The tree is now 10 holding 11 and 12, with 40 (41, 42) inside 11 and 30 (31, 32) inside 12.
  // Only 30 is both innermost and mapped.
  container_with({31, 32}, kInner, 12);
  ASSERT_TRUE(window_->settle(widget(kInner)));
  ASSERT_FALSE(gtk_widget_get_mapped(widget(kHidden)));
  events_.clear();

  EXPECT_TRUE(back());
  ASSERT_TRUE(settle_transitions());
  EXPECT_EQ(events_of(ViewEventKind::Dismiss), (std::vector<Event>{{32, ViewEventKind::Dismiss}}));
  EXPECT_FALSE(visible(32)) << "popped, still a child until the framework removes it";
  EXPECT_TRUE(visible(31));

  // Container 30 has just 31 left and cannot pop, so the step passes outward and container 10 pops
  // 12.
  EXPECT_TRUE(back());
  ASSERT_TRUE(settle_transitions());
  EXPECT_EQ(events_of(ViewEventKind::Dismiss),
            (std::vector<Event>{{32, ViewEventKind::Dismiss}, {12, ViewEventKind::Dismiss}}));
  EXPECT_TRUE(visible(11));
  // Screen 11 is shown again, so the container inside it can go back now.
  EXPECT_TRUE(back());
  ASSERT_TRUE(settle_transitions());
  EXPECT_EQ(events_of(ViewEventKind::Dismiss).back(), (Event{42, ViewEventKind::Dismiss}));
  // Each container is down to one screen, and the last one is never popped.
  EXPECT_FALSE(back());

  // The framework answers the Dismiss: the pass forgets the popped screen quietly.
  run({op::RemoveChild{12}});
  EXPECT_EQ(transitions(), 0u);
  // A screen popped by back waits in forward until the framework removes it. With 12 removed the
  // list is empty, and as the top did not change no transition starts.
  EXPECT_TRUE(surface_->navigation.borrow()->containers.at(kContainer).history.forward.empty());
}

TEST_F(Navigation, ScreenThatHandlesBackGetsBackRequestAndNothingPops) {
  container_with({11});
  auto options = std::make_shared<ScreenOptions>();
  options->options[6] = 1;
  EventMask mask;
  mask.set(ViewEventKind::BackRequest);
  run({op::SetNavigationOptions{options, 11}, op::SetEventMask{mask, 11}});
  // 11 is the only screen, so there is nothing to pop; back counts as handled because the request
  // went to the screen.
  EXPECT_TRUE(back());
  EXPECT_EQ(events(), (std::vector<Event>{{11, ViewEventKind::BackRequest}}));
  EXPECT_TRUE(visible(11));
}

TEST_F(Navigation, BackTriggersFollowTheKeysAndTheRootHandler) {
  container_with({11, 12});
  GtkWidget* win = GTK_WIDGET(window_->window());
  ASSERT_TRUE(surface_->navigation.borrow()->back_controllers_installed);
  run({});  // a later pass installs nothing more
  // The list and each item taken from it come with a reference of their own, hence the two unrefs.
  GListModel* controllers = gtk_widget_observe_controllers(win);
  int back_buttons = 0;
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* c = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_GESTURE_CLICK(c) && gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(c)) == 8) ++back_buttons;
    g_object_unref(c);
  }
  g_object_unref(controllers);
  EXPECT_EQ(back_buttons, 1) << "the mouse's back button, once per window";
  struct Case {
    unsigned keyval;
    unsigned modifiers;
    bool handled;
  };
  // Near misses that must not go back: Alt+Left with Control added, Left without Alt, Escape with
  // Shift, and a plain letter.
  for (auto c : {Case{GDK_KEY_Left, GDK_CONTROL_MASK | GDK_ALT_MASK, false}, Case{GDK_KEY_Left, 0, false},
                 Case{GDK_KEY_Escape, GDK_SHIFT_MASK, false}, Case{GDK_KEY_a, 0, false}}) {
    EXPECT_EQ(handle_back_key(*surface_, win, c.keyval, c.modifiers), c.handled) << c.keyval;
  }
  EXPECT_TRUE(events_of(ViewEventKind::Dismiss).empty());

  // Read-only text must behave like editable text: Escape gives up the focus first and counts as
  // handled, but pops nothing.
  for (bool editable : {false, true}) {
    GtkWidget* text = focused_text(view(12), *window_);
    gtk_editable_set_editable(GTK_EDITABLE(text), editable);
    ASSERT_EQ(gtk_root_get_focus(GTK_ROOT(win)), text);
    EXPECT_TRUE(handle_back_key(*surface_, win, GDK_KEY_Escape, 0));
    EXPECT_EQ(gtk_root_get_focus(GTK_ROOT(win)), nullptr) << "the first Escape leaves the text field";
    EXPECT_TRUE(events_of(ViewEventKind::Dismiss).empty()) << "editable " << editable;
  }
  EXPECT_TRUE(handle_back_key(*surface_, win, GDK_KEY_Left, GDK_ALT_MASK));
  ASSERT_TRUE(settle_transitions());
  EXPECT_EQ(events_of(ViewEventKind::Dismiss), (std::vector<Event>{{12, ViewEventKind::Dismiss}}));

  // With no layer open the root's own handler takes back.
  EventMask mask;
  mask.set(ViewEventKind::BackPress);
  // Node 1 is the root. Screen 11 is the only one left to show, so the next back step reaches the
  // root's handler.
  run({op::SetEventMask{mask, 1}});
  ASSERT_TRUE(settle_transitions());
  events_.clear();
  EXPECT_TRUE(handle_back_key(*surface_, win, GDK_KEY_Back, 0));
  EXPECT_EQ(events(), (std::vector<Event>{{1, ViewEventKind::BackPress}}));
  {
    // The held borrow stands for navigation work in progress. The same step was handled just
    // above, so only the borrow can make it fail.
    auto busy = surface_->navigation.borrow();
    EXPECT_FALSE(run_back_action(*surface_)) << "not handled while navigation is busy";
  }
}

TEST_F(Navigation, ScheduledBackStepsRunFromIdleAndAreDroppedWhenBusy) {
  container_with({11, 12, 13});
  {
    auto busy = surface_->navigation.borrow();
    schedule_back(*surface_);
    // Lets the idle step run while the borrow is held. The iterations do not block and stop at 20,
    // or sooner when nothing is ready.
    for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  // All three screens are still there: the step was dropped, not kept for later.
  EXPECT_EQ(surface_->navigation.borrow()->containers.at(kContainer).history.back.size(), 3u);

  // Two requests are two steps and are not merged, so 13 and then 12 are popped.
  schedule_back(*surface_);
  schedule_back(*surface_);
  EXPECT_EQ(surface_->navigation.borrow()->containers.at(kContainer).history.back.size(), 3u) << "not at once";
  ASSERT_TRUE(run_until([&] { return events_of(ViewEventKind::Dismiss).size() == 2; }));
  EXPECT_EQ(events_of(ViewEventKind::Dismiss),
            (std::vector<Event>{{13, ViewEventKind::Dismiss}, {12, ViewEventKind::Dismiss}}));
  EXPECT_TRUE(visible(11));
}

TEST_F(Navigation, FocusActionActsOnTheWidgetFocusedWhenItRuns) {
  GtkWidget* first = focused_text(surface_->root(), *window_);
  GtkWidget* second = gtk_text_new();
  gtk_editable_set_text(GTK_EDITABLE(second), "world");
  attach_child_widget(surface_->root(), second, Rect{0, 40, 100, 30});
  window_->settle(GTK_WIDGET(surface_->root()));
  gtk_editable_select_region(GTK_EDITABLE(first), 0, 0);
  // Posted while first has the focus, which moves to second before the action runs. The action
  // must look up the focus late.
  post_focus_action(*surface_, "selection.select-all");
  gtk_widget_grab_focus(second);
  // Undoes the selection made by the focus grab, so the five selected characters of "world" can
  // only come from the action.
  gtk_editable_select_region(GTK_EDITABLE(second), 0, 0);
  int start = 0;
  int end = 0;
  ASSERT_TRUE(run_until([&] { return gtk_editable_get_selection_bounds(GTK_EDITABLE(second), &start, &end); }));
  EXPECT_EQ(end - start, 5);
  EXPECT_FALSE(gtk_editable_get_selection_bounds(GTK_EDITABLE(first), &start, &end));
}

TEST_F(Navigation, EffectRunsOverAnOverlayWithTheWidgetsInTheirFinalState) {
  container_with({11});
  ASSERT_TRUE(window_->settle(widget(kContainer)));
  push_with_effect(12);
  ASSERT_EQ(transitions(), 1u);
  std::vector<GtkWidget*> overlays = nav_widgets_in(widget(kContainer));
  ASSERT_EQ(overlays.size(), 1u);
  EXPECT_NE(nav_layer_node(VYX_NAV_LAYER(overlays[0])), nullptr) << "the effect's first frame is shown";
  EXPECT_TRUE(visible(12));
  // In a plain push 12 starts shifted to the right; here the overlay does the moving and covers
  // the widgets.
  EXPECT_EQ(translation_x(12), 0.0f) << "the real widgets wait in their final place";
  ASSERT_TRUE(settle_transitions());
  EXPECT_TRUE(nav_widgets_in(widget(kContainer)).empty());
  EXPECT_FALSE(visible(11));

  // Without an effect the screen animates as usual again.
  run({op::SetNavigationState{std::nullopt, 12}});
  EXPECT_TRUE(surface_->navigation.borrow()->effects.empty());
}

TEST_F(Navigation, ReducedMotionIgnoresEffectsAndFades) {
  // Set before the push, since it decides which kind of transition is started. One still runs, but
  // as a fade without an overlay.
  surface_->display.reduce_motion = true;
  container_with({11});
  push_with_effect(12);
  ASSERT_EQ(transitions(), 1u);
  EXPECT_TRUE(nav_widgets_in(widget(kContainer)).empty()) << "no effect overlay";
  EXPECT_EQ(translation_x(12), 0.0f) << "a fade does not slide";
  EXPECT_LT(view_state(view(12))->transition_opacity, 1.0f);
  ASSERT_TRUE(settle_transitions());
  EXPECT_EQ(view_state(view(12))->transition_opacity, 1.0f);
}

TEST_F(Navigation, ScreenBackgroundsFollowTheColourScheme) {
  container_with({11, 12});
  // Borrows anew on each call, so no borrow is held across the run() that repaints the
  // backgrounds.
  auto color = [&](uint32_t id) {
    return nav_layer_background(surface_->navigation.borrow()->screens.at(id).background.get());
  };
  ASSERT_TRUE(color(11).has_value());
  EXPECT_FLOAT_EQ(color(11)->red, 0.98f);
  surface_->display.dark = true;
  // Changing the flag does nothing by itself; the pass after this empty batch applies it, to the
  // hidden screen 11 as well as to 12.
  run({});
  EXPECT_FLOAT_EQ(color(11)->red, 0.141f);
  EXPECT_FLOAT_EQ(color(12)->red, 0.141f);
  // GTK draws children in order, so the first child lies lowest.
  EXPECT_EQ(gtk_widget_get_first_child(widget(11)), GTK_WIDGET(surface_->navigation.borrow()->screens.at(11).background.get()))
      << "the background lies under the screen's content";
}

TEST_F(Navigation, AttachmentsStartHiddenAndOnlyTheSelectedOneShows) {
  container_with({11});
  OpBatch b;
  add_view(b, 50, ViewKind::ScreenAttachment, 11);
  add_view(b, 51, ViewKind::ScreenAttachment, 11);
  // A repeated insert under the same parent must not add a second record.
  b.push_back(op::InsertChild{.parent = 11, .child = 50});
  run(std::move(b));
  EXPECT_FALSE(visible(50));
  EXPECT_FALSE(visible(51));
  EXPECT_EQ(surface_->navigation.borrow()->screens.at(11).attachments.size(), 2u) << "inserted twice, kept once";

  auto options = std::make_shared<ScreenOptions>();
  options->values[12] = 1;
  // This value is the id of the attachment to show.
  options->values[13] = 50;
  run({op::SetNavigationOptions{options, 11}});
  EXPECT_TRUE(visible(50));
  EXPECT_FALSE(visible(51));
  EXPECT_EQ(gtk_widget_get_last_child(widget(11)), widget(50)) << "the shown attachment is the last child";

  run({op::RemoveChild{50}});
  EXPECT_EQ(surface_->navigation.borrow()->screens.at(11).attachments.size(), 1u);
  EXPECT_EQ(gtk_widget_get_parent(widget(50)), nullptr);
}

TEST_F(Navigation, TeardownDropsRecordsAndRunningTransitions) {
  container_with({11});
  push(12);
  ASSERT_EQ(transitions(), 1u);
  // Called in the middle of the slide: the records go at once, without waiting for the transition
  // to end.
  destroy_surface(*surface_);
  EXPECT_EQ(transitions(), 0u);
  EXPECT_TRUE(surface_->navigation.borrow()->screens.empty());
  EXPECT_EQ(surface_->navigation.borrow()->applied_color_scheme, 2);
  // The tick finds nothing and removes itself.
  EXPECT_TRUE(run_until([&] { return !surface_->navigation.borrow()->transition_tick_installed; }));
}

}  // namespace
}  // namespace vyx::host
