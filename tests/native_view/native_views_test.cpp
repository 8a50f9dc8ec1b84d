// Native component views on the test display: mounting from the registry,
// props, commands and animated values through the take-and-return calls,
// re-entry from a component, and the web view placeholder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>

#include "host/log.hpp"
#include "host/native/native_views.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/support/native_host_fixture.hpp"
#include "vyx/layout/layout_tree.hpp"

namespace vyx::host {
namespace {

using testing::LogCapture;
using testing::lines_of;

// What the components did, in order, and how many are alive.
struct Journal {
  // Shared by the factory and its components, so the entries, releases included, outlive the
  // components that wrote them.
  std::vector<std::string> calls;
  int alive = 0;
};

// Stands in for a platform component: it writes every call into the journal and hosts a plain
// label as its widget.
class FakeComponent : public NativeComponent {
 public:
  // A new label starts with a floating reference. Sinking it makes that reference the component's
  // own, which widget_ then holds.
  FakeComponent(std::shared_ptr<Journal> journal, uint32_t node)
      : journal_(std::move(journal)), node_(node), widget_(GTK_WIDGET(g_object_ref_sink(gtk_label_new("component")))) {
    ++journal_->alive;
  }
  ~FakeComponent() override {
    journal_->calls.push_back("release " + std::to_string(node_));
    --journal_->alive;
  }
  corvanta::glib::ObjectPtr<GtkWidget> widget() override {
    // Takes an extra reference for the caller, so dropping the returned pointer leaves the
    // component's own hold on the widget intact.
    return corvanta::glib::ObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(widget_.get())));
  }
  void set_prop(const std::string& name, const std::optional<Value>& value) override {
    // A missing value shows as "unset", text as itself and everything else as "value".
    std::string shown = !value ? "unset" : value->as_text() ? *value->as_text() : "value";
    journal_->calls.push_back("prop " + name + "=" + shown);
    // Runs after the journal entry, so the outer call stands ahead of whatever the hook causes.
    if (during_call) during_call();
  }
  void command(const std::string& name, const Value& arguments) override {
    journal_->calls.push_back("command " + name + " " + (arguments.as_text() ? *arguments.as_text() : ""));
  }
  void set_animated_number(const std::string& prop, double value) override {
    // Records hundredths as a whole number, so 0.25 becomes 25 and the expected text needs no
    // decimals.
    journal_->calls.push_back("number " + prop + " " + std::to_string(static_cast<int>(value * 100)));
  }
  void set_animated_color(const std::string& prop, uint32_t color) override {
    journal_->calls.push_back("color " + prop + " " + std::to_string(color));
  }

  // An optional hook that only set_prop runs; tests use it to call back into the host while the
  // component is busy.
  std::function<void()> during_call;

 private:
  std::shared_ptr<Journal> journal_;
  uint32_t node_;
  corvanta::glib::ObjectPtr<GtkWidget> widget_;
};

class FakeFactory : public NativeFactory {
 public:
  explicit FakeFactory(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  std::unique_ptr<NativeComponent> create(EngineSender engine, uint32_t node) override {
    journal_->calls.push_back("create " + std::to_string(node) + (engine.is_closed() ? " closed" : " open"));
    auto component = std::make_unique<FakeComponent>(journal_, node);
    // Keeps a plain pointer while ownership passes to the caller, so last is valid only as long as
    // the host keeps that instance.
    last = component.get();
    return component;
  }
  FakeComponent* last = nullptr;

 private:
  std::shared_ptr<Journal> journal_;
};

// Lists direct children only, in GTK's sibling order.
std::vector<GtkWidget*> children(VyxView* view) {
  std::vector<GtkWidget*> out;
  for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(view)); c; c = gtk_widget_get_next_sibling(c)) out.push_back(c);
  return out;
}

class NativeViews : public ::testing::Test {
 protected:
  // GTK has to be up before the fixture creates widgets. The registry knows a single name, "map";
  // any other name counts as unregistered.
  void SetUp() override {
    ASSERT_TRUE(testing::init_gtk());
    host_ = std::make_unique<testing::NativeHostFixture>();
    NativeRegistry registry;
    registry.components->borrow_mut()->emplace("map", factory_);
    attach_native_host(*host_->surface, registry);
  }
  void TearDown() override { host_.reset(); }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<FakeFactory> factory_ = std::make_shared<FakeFactory>(journal_);
  std::unique_ptr<testing::NativeHostFixture> host_;
};

TEST_F(NativeViews, AnUnregisteredNameWarnsOnceAndItsViewsStayEmpty) {
  LogCapture capture;
  // Two views ask for the same unknown name, yet the log holds one line. Their props and commands
  // go nowhere and leave no further message.
  for (uint32_t id : {10u, 11u}) {
    host_->add_view(id, ViewKind::NativeComponent, 50, 50);
    host_->apply(op::MountNativeComponent{"chart", id});
    host_->apply(op::UpdateNativeComponent{{{"zoom", Value(2.0)}}, 1, id});
    host_->apply(op::Command{cmd::Native{"reset", Value()}, id});
    EXPECT_TRUE(children(host_->view(id)).empty());
  }
  EXPECT_EQ(lines_of(capture, log::kDeveloper),
            std::vector<std::string>{"no native component is registered as `chart`: it renders an empty view"});
  EXPECT_TRUE(journal_->calls.empty());
}

TEST_F(NativeViews, AMountedComponentFillsItsViewAndTakesPropsAndCommands) {
  VyxView* view = host_->add_view(7, ViewKind::NativeComponent, 60, 40);
  host_->apply(op::MountNativeComponent{"map", 7});
  ASSERT_NE(factory_->last, nullptr);
  const auto hosted = children(view);
  ASSERT_EQ(hosted.size(), 1u);
  EXPECT_TRUE(GTK_IS_LABEL(hosted[0]));

  // A null Value arrives as a missing one: the component writes "unset" only when it is given no
  // value, and center shows just that.
  host_->apply(op::UpdateNativeComponent{{{"style", Value("dark")}, {"center", Value()}}, 2, 7});
  host_->apply(op::Command{cmd::Native{"fly", Value("home")}, 7});
  // Reload, Seek and PostMessage belong to other kinds of view. None of them reaches the
  // component, so the journal ends with the native "fly".
  host_->apply(op::Command{cmd::Reload{}, 7});
  host_->apply(op::Command{cmd::Seek{3}, 7});
  host_->apply(op::Command{cmd::PostMessage{"hi"}, 7});
  EXPECT_EQ(journal_->calls, (std::vector<std::string>{"create 7 open", "prop style=dark", "prop center=unset",
                                                       "command fly home"}));

  // The hosted widget takes the view's whole size at every allocation.
  testing::TestWindow window(GTK_WIDGET(host_->surface->root()), 120, 90);
  ASSERT_TRUE(window.settle(GTK_WIDGET(host_->surface->root())));
  EXPECT_EQ(gtk_widget_get_width(hosted[0]), 60);
  EXPECT_EQ(gtk_widget_get_height(hosted[0]), 40);
  // Changes both sides, from 60 x 40 to 80 x 30, so a widget that kept its old size would show up
  // in either check.
  host_->apply(op::SetFrame{0, 0, 80, 30, 7});
  ASSERT_TRUE(window.settle(GTK_WIDGET(host_->surface->root())));
  EXPECT_EQ(gtk_widget_get_width(hosted[0]), 80);
  EXPECT_EQ(gtk_widget_get_height(hosted[0]), 30);
}

TEST_F(NativeViews, MountingAgainReplacesTheInstanceAndDeletingTheViewReleasesIt) {
  host_->add_view(7, ViewKind::NativeComponent, 60, 40);
  host_->apply(op::MountNativeComponent{"map", 7});
  GtkWidget* first = children(host_->view(7)).at(0);
  host_->apply(op::MountNativeComponent{"map", 7});
  EXPECT_EQ(journal_->alive, 1);
  const auto hosted = children(host_->view(7));
  ASSERT_EQ(hosted.size(), 1u);
  // Comparing addresses is meaningful because the second instance is created before the first is
  // released, so the new label cannot reuse the old one's memory.
  EXPECT_NE(hosted[0], first);
  EXPECT_EQ(view_state(host_->view(7))->foreign_children.size(), 1u);
  host_->apply(op::DeleteView{7});
  EXPECT_EQ(journal_->alive, 0);
  // Two creates come before any release: the replacement exists before the old instance goes, and
  // the last release belongs to the deleted view.
  EXPECT_EQ(journal_->calls, (std::vector<std::string>{"create 7 open", "create 7 open", "release 7", "release 7"}));
}

TEST_F(NativeViews, WithoutARunningEngineNothingIsMounted) {
  LogCapture capture;
  // Closing the engine first means the mount finds no running engine. The factory is not even
  // asked, and no developer warning appears although "map" is registered.
  host_->close_engine();
  host_->add_view(7, ViewKind::NativeComponent, 60, 40);
  host_->apply(op::MountNativeComponent{"map", 7});
  EXPECT_TRUE(journal_->calls.empty());
  EXPECT_TRUE(children(host_->view(7)).empty());
  EXPECT_TRUE(lines_of(capture, log::kDeveloper).empty());
}

TEST_F(NativeViews, APropUpdateFromInsideACallIsSkippedAndADeleteDuringACallReleasesOnReturn) {
  VyxView* view = host_->add_view(7, ViewKind::NativeComponent, 60, 40);
  host_->apply(op::MountNativeComponent{"map", 7});
  FakeComponent* component = factory_->last;
  // Starts at a value the count cannot take, so a hook that never ran fails the check below.
  int alive_after_delete = -1;
  bool entered = false;
  component->during_call = [&] {
    // Lets the hook act once only; a nested set_prop would otherwise enter it again without end.
    if (std::exchange(entered, true)) return;
    // Re-enters the host for the same view while its instance is out.
    set_native_props(*host_->surface, view, {{"nested", Value("x")}});
    // Deletes the view's entry while its component is still inside set_prop. The instance has to
    // survive until that call returns, so one is still alive on the next line.
    remove_native_view(*host_->surface, 7);
    alive_after_delete = journal_->alive;
  };
  host_->apply(op::UpdateNativeComponent{{{"outer", Value("y")}}, 1, 7});
  EXPECT_EQ(alive_after_delete, 1);
  EXPECT_EQ(journal_->alive, 0);
  // "nested" is absent because the instance was in use when that update came, and the release
  // follows only after the outer prop.
  EXPECT_EQ(journal_->calls, (std::vector<std::string>{"create 7 open", "prop outer=y", "release 7"}));
  // The entry is gone: later props are skipped.
  host_->apply(op::UpdateNativeComponent{{{"late", Value("z")}}, 1, 7});
  EXPECT_EQ(journal_->calls.size(), 3u);
}

TEST_F(NativeViews, AnimatedValuesReachTheComponentOncePerChangeAndOnlyOnceMounted) {
  host_->add_view(7, ViewKind::NativeComponent, 60, 40);
  {
    // The block ends this mutable borrow of the tree before the layout pass runs.
    auto tree = host_->surface->layout_tree.borrow_mut();
    tree->bind_native_prop(7, "progress", 9);
    tree->bind_native_prop(7, "tint", 10, LayoutTree::NativeValueKind::Color);
    tree->set_animated_value(9, 0.25f);
    tree->set_animated_color(10, 0xff00ffu);
  }
  apply_layout_pass(*host_->surface);
  // Values set before the mount have no component to go to. They are not lost: the first pass
  // after mounting delivers them.
  EXPECT_TRUE(journal_->calls.empty());

  host_->apply(op::MountNativeComponent{"map", 7});
  apply_layout_pass(*host_->surface);
  // A second pass without a change must add nothing, so each value appears once until progress
  // moves to 0.5.
  apply_layout_pass(*host_->surface);
  host_->surface->layout_tree.borrow_mut()->set_animated_value(9, 0.5f);
  apply_layout_pass(*host_->surface);
  EXPECT_EQ(journal_->calls, (std::vector<std::string>{"create 7 open", "number progress 25",
                                                       "color tint " + std::to_string(0xff00ffu),
                                                       "number progress 50"}));
}

TEST_F(NativeViews, MediaPropsForOtherKindsChangeNothing) {
  g_log_set_debug_enabled(TRUE);
  LogCapture capture;
  host_->add_view(7, ViewKind::NativeComponent, 60, 40);
  host_->add_view(8, ViewKind::Plain, 60, 40);
  auto props = std::make_shared<const MediaProps>(MediaProps{.source = "/nowhere.webm"});
  // Neither view is a media view, so each update logs one line and is otherwise ignored; no event
  // goes out either.
  for (uint32_t id : {7u, 8u}) host_->apply(op::SetMediaSource{props, id});
  g_log_set_debug_enabled(FALSE);
  EXPECT_EQ(lines_of(capture, log::kNative), (std::vector<std::string>{"native: props for a view of another kind",
                                                                       "native: props for a view of another kind"}));
  EXPECT_TRUE(host_->take_events().empty());
}

TEST_F(NativeViews, TeardownReleasesEveryInstance) {
  host_->add_view(7, ViewKind::NativeComponent, 60, 40);
  host_->add_view(8, ViewKind::NativeComponent, 60, 40);
  host_->apply(op::MountNativeComponent{"map", 7});
  host_->apply(op::MountNativeComponent{"map", 8});
  // Destroys the surface while the fixture still exists, so the count is checked before TearDown
  // could release anything.
  destroy_surface(*host_->surface);
  EXPECT_EQ(journal_->alive, 0);
}

// The only test that makes web views: the warning is once per process.
TEST_F(NativeViews, EveryWebViewShowsThePlaceholderAndTheProcessWarnsOnce) {
  g_log_set_debug_enabled(TRUE);
  LogCapture capture;
  // Three placeholders are made, but the developer log below holds a single warning.
  for (uint32_t id : {20u, 21u, 22u}) {
    VyxView* view = host_->add_view(id, ViewKind::WebViewPlaceholder, 200, 100);
    // The label is there as soon as the view is added; no mount is needed, unlike for a native
    // component.
    const auto hosted = children(view);
    ASSERT_EQ(hosted.size(), 1u);
    ASSERT_TRUE(GTK_IS_LABEL(hosted[0]));
    GtkLabel* label = GTK_LABEL(hosted[0]);
    EXPECT_STREQ(gtk_label_get_text(label), "WebView is not available on Linux");
    // gtk_label_get_text returns the text without markup, while gtk_label_get_label returns the
    // string as it was set. Checking both covers the wording and the grey colour.
    EXPECT_STREQ(gtk_label_get_label(label), "<span foreground=\"#8c8c8c\">WebView is not available on Linux</span>");
    EXPECT_TRUE(gtk_label_get_use_markup(label));
    EXPECT_TRUE(gtk_label_get_wrap(label));
    EXPECT_EQ(gtk_label_get_lines(label), 3);
    EXPECT_EQ(gtk_label_get_ellipsize(label), PANGO_ELLIPSIZE_END);
    EXPECT_EQ(gtk_label_get_justify(label), GTK_JUSTIFY_CENTER);
    // A widget that cannot be a target is skipped when GTK looks for what lies under the pointer,
    // so input goes to the view and not to the label.
    EXPECT_FALSE(gtk_widget_get_can_target(hosted[0]));
    // Web commands have no engine to act on, and media props pass silently.
    host_->apply(op::Command{cmd::Reload{}, id});
    host_->apply(op::Command{cmd::InjectJavaScript{"1"}, id});
    host_->apply(op::SetMediaSource{std::make_shared<const MediaProps>(), id});
  }
  g_log_set_debug_enabled(FALSE);
  // Unlike the component and plain views above, a web view placeholder takes media props without
  // logging that they were meant for another kind.
  EXPECT_TRUE(lines_of(capture, log::kNative).empty());
  EXPECT_EQ(lines_of(capture, log::kDeveloper),
            std::vector<std::string>{"WebView is not available: vyx is built without WebKitGTK (feature `webview` of "
                                     "vyx-platform-linux); it shows a placeholder"});
}

}  // namespace
}  // namespace vyx::host
