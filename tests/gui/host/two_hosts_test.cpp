// Two hosts in two windows side by side, as an application with a second
// window has them. Each surface keeps its own input, text field, canvas and
// prompt state, so destroying one host leaves the other's presses, typing,
// drawing and open prompt working, and leaves nothing of the first one alive.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "host/render_hooks.hpp"
#include "host/surface.hpp"
#include "host/system/system.hpp"
#include "host/text_field/text_input.hpp"
#include "host/view/vyx_view.hpp"
#include "tests/support/widget_harness.hpp"
#include "vyx/engine/mailbox.hpp"
#include "vyx/protocol/canvas.hpp"
#include "vyx/protocol/window_requests.hpp"

namespace vyx::host {
namespace {

using testing::run_until;

constexpr uint32_t kButton = 10;
constexpr uint32_t kField = 20;
constexpr uint32_t kCanvas = 30;
constexpr int kWidth = 320;
constexpr int kHeight = 240;

EventMask mask_of(std::initializer_list<ViewEventKind> kinds) {
  EventMask mask;
  for (ViewEventKind k : kinds) mask.set(k);
  return mask;
}

// One host in its own window with a button, a text field and a canvas filled
// with `colour`, fed batches as the engine would feed them.
class HostWindow {
 public:
  HostWindow(std::shared_ptr<Hooks> hooks, std::string title, uint32_t colour) : title_(std::move(title)) {
    HostConfig config = default_host_config();
    config.hooks = std::move(hooks);
    host_ = create_host(std::move(config));
    surface().inbox = std::make_shared<SurfaceInbox>();
    *surface().engine_sender.borrow_mut() = EngineSender(mailbox_);
    window_.emplace(host_->widget(), kWidth, kHeight);
    gtk_window_set_title(window_->window(), title_.c_str());

    namespace cmd = canvas_cmd;
    auto props = std::make_shared<TextFieldProps>();
    run({op::CreateView{kButton, ViewKind::Plain}, op::InsertChild{.parent = 1, .child = kButton},
         op::SetFrame{0, 0, 100, 40, kButton},
         op::SetEventMask{mask_of({ViewEventKind::Press, ViewEventKind::PressIn, ViewEventKind::PressOut}), kButton},
         op::CreateView{kField, ViewKind::TextInput}, op::InsertChild{.parent = 1, .child = kField},
         op::SetFrame{0, 60, 200, 40, kField}, op::SetEventMask{mask_of({ViewEventKind::ChangeText}), kField},
         op::SetTextInputProps{props, kField}, op::SetTextInputLayout{{0, 0, 200, 40}, kField},
         op::CreateView{kCanvas, ViewKind::Canvas}, op::InsertChild{.parent = 1, .child = kCanvas},
         op::SetFrame{0, 120, 100, 100, kCanvas},
         op::SetCanvasCommands{make_canvas_commands({cmd::FillStyle{CanvasPaint::solid(colour)},
                                                     cmd::FillRect{CanvasValue::lit(0), CanvasValue::lit(0),
                                                                   CanvasValue::lit(100), CanvasValue::lit(100)}}),
                               kCanvas}});
  }
  ~HostWindow() { close(); }

  Surface& surface() { return *host_->surface(); }
  std::weak_ptr<Surface> weak_surface() { return host_->surface(); }
  GtkWindow* window() { return window_->window(); }
  VyxView* view(uint32_t id) { return surface().applier.borrow()->registry.find(id); }
  bool settle() { return window_->settle(GTK_WIDGET(surface().root())); }

  // Opens an in-window prompt with one button; answers its backdrop.
  GtkWidget* prompt(uint32_t id) {
    run_host_command(surface(), cmd::Dialog{.dialog = dialog_value(Dialog{.id = id, .buttons = {{"OK"}}})});
    auto prompts = surface().prompts.borrow();
    return prompts->empty() ? nullptr : prompts->back().backdrop.get();
  }
  std::size_t prompts() { return surface().prompts.borrow()->size(); }

  void run(OpBatch batch) {
    surface().inbox->push(inbox::OpBatch{std::move(batch)});
    pump_surface(surface());
  }

  // Runs xdotool against this window (coordinates inside it), once the
  // window's title has reached the X server: xdotool blocks the main loop
  // that flushes it, so the search repeats between iterations.
  bool xdotool(const std::string& args) {
    const std::string search = "search --name " + title_;
    if (!run_until([&] { return testing::xdotool(search); })) return false;
    return testing::xdotool(search + " " + args);
  }

  // The view events since the last call, by name, with the text of changes.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& item : mailbox_->take_all()) {
      const auto* message = std::get_if<EngineMessage>(&item);
      const auto* e = message ? message->get<msg::ViewEvent>() : nullptr;
      if (!e) continue;
      std::string name(view_event_name(e->kind));
      if (e->kind == static_cast<uint32_t>(ViewEventKind::ChangeText)) name += ":" + read_text_change(e->value)->text;
      out.push_back(std::move(name) + "@" + std::to_string(e->node));
    }
    return out;
  }
  // Events until one named `last` arrived or two seconds passed.
  std::vector<std::string> events_until(const std::string& last) {
    std::vector<std::string> got;
    run_until(
        [&] {
          for (auto& e : events()) got.push_back(std::move(e));
          return !got.empty() && got.back() == last;
        },
        std::chrono::seconds(2));
    return got;
  }

  // The canvas's rendering at its centre, as the cairo renderer draws it.
  uint32_t canvas_pixel() {
    GtkWidget* canvas = GTK_WIDGET(view(kCanvas));
    if (!canvas || !window_->settle(canvas)) return 0;
    RenderNodePtr node = testing::render_node_of(canvas);
    if (!node) return 0;
    testing::Pixels px = testing::render_pixels(canvas, node.get(), GRAPHENE_RECT_INIT(0, 0, 100, 100));
    if (px.width < 100) return 0;
    const uint8_t* p = px.at(50, 50);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }

  // Clicks the button and types into the field through the display; the
  // field then holds `text`.
  void use(const std::string& typed, const std::string& text) {
    ASSERT_TRUE(settle());
    events();
    ASSERT_TRUE(xdotool("mousemove --window %1 50 20 click 1"));
    EXPECT_EQ(events_until("onPress@10"), (std::vector<std::string>{"onPressIn@10", "onPressOut@10", "onPress@10"}))
        << title_;
    ASSERT_TRUE(testing::focus_for_keys(window(), title_));
    focus_text_field(view(kField));
    ASSERT_TRUE(run_until([&] { return gtk_widget_has_focus(text_field_widget(view(kField))); })) << title_;
    events();
    ASSERT_TRUE(testing::xdotool("type " + typed));
    const std::vector<std::string> changes = events_until("onChangeText:" + text + "@20");
    ASSERT_FALSE(changes.empty()) << title_;
    EXPECT_EQ(changes.back(), "onChangeText:" + text + "@20") << title_;
  }

  // Destroys the host the way an application closing a window does.
  void close() {
    if (!host_) return;
    destroy_surface(surface());
    window_.reset();
    host_.reset();
  }

 private:
  std::string title_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::shared_ptr<VyxHost> host_;
  std::optional<testing::TestWindow> window_;
};

class TwoHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::xdotool("version")) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(testing::init_gtk());
  }
};

TEST_F(TwoHosts, DestroyingOneLeavesTheOtherWorking) {
  const std::string pid = std::to_string(getpid());
  // One set of hooks serves both hosts: what is per surface lives in the surface.
  auto hooks = std::make_shared<RenderHooks>();
  HostWindow first(hooks, "two-hosts-first-" + pid, 0x3366CCFF);
  HostWindow second(hooks, "two-hosts-second-" + pid, 0xCC6633FF);
  ASSERT_TRUE(first.settle());
  ASSERT_TRUE(second.settle());
  ASSERT_TRUE(second.xdotool("windowmove %1 " + std::to_string(kWidth + 40) + " 0"));

  first.use("one", "one");
  second.use("two", "two");
  EXPECT_EQ(first.canvas_pixel(), 0x3366CCFFu);
  EXPECT_EQ(second.canvas_pixel(), 0xCC6633FFu);

  // Each surface holds its own prompt.
  ASSERT_NE(first.prompt(1), nullptr);
  corvanta::glib::ObjectPtr<GtkWidget> held(second.prompt(2));
  ASSERT_NE(held, nullptr);
  g_object_ref(held.get());
  GtkWidget* backdrop = held.get();
  EXPECT_EQ(first.prompts(), 1u);
  EXPECT_EQ(second.prompts(), 1u);

  // Its state went with it: nothing the first host handed to GLib keeps it.
  std::weak_ptr<Surface> gone = first.weak_surface();
  first.close();
  run_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(2));
  EXPECT_TRUE(gone.expired());

  // The other prompt stays open over its own surface, and answers there.
  ASSERT_EQ(second.prompts(), 1u);
  EXPECT_EQ(gtk_widget_get_parent(backdrop), GTK_WIDGET(second.surface().root()));
  second.events();
  GtkWidget* button = gtk_widget_get_last_child(gtk_widget_get_last_child(gtk_widget_get_first_child(backdrop)));
  ASSERT_TRUE(GTK_IS_BUTTON(button));
  g_signal_emit_by_name(button, "clicked");
  EXPECT_EQ(second.events(), (std::vector<std::string>{"onDialog@1"}));
  EXPECT_EQ(second.prompts(), 0u);
  // Its backdrop fades out and leaves the root.
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_parent(backdrop) == nullptr; }, std::chrono::seconds(10)));

  second.use("three", "twothree");
  EXPECT_EQ(second.canvas_pixel(), 0xCC6633FFu);
  ASSERT_TRUE(second.xdotool("mousemove --window %1 60 30 click 1"));
  EXPECT_EQ(second.events_until("onPress@10").back(), "onPress@10");
}

}  // namespace
}  // namespace vyx::host
