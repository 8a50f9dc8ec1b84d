#pragma once
// A surface on the test display with scroll containers built by host
// operations, a fake clock for input stamps, and the engine's messages
// captured in a mailbox. Ticks are driven by hand with given times; the main
// loop is not run after set-up, so the frame clock never ticks on its own.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/apply_host_op.hpp"
#include "host/hooks.hpp"
#include "host/scroll/scroll_motion.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "tests/support/widget_harness.hpp"
#include "vyx/engine/mailbox.hpp"

namespace vyx::host::testing {

class ScrollFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_gtk());
    surface_ = create_surface(DisplayInfo{}, surface_hooks_);
    mailbox_ = std::make_shared<Mailbox>();
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
    set_scroll_clock([this] { return now_; });
    window_ = std::make_unique<TestWindow>(GTK_WIDGET(surface_->root()), 400, 600);
    ASSERT_TRUE(window_->mapped());
  }
  void TearDown() override {
    set_scroll_clock(nullptr);
    window_.reset();
    destroy_surface(*surface_);
    surface_.reset();
  }
  // A fresh surface and window calling `hooks`.
  void restart_with(std::shared_ptr<Hooks> hooks) {
    TearDown();
    surface_hooks_ = std::move(hooks);
    SetUp();
  }

  // As the pump does: the layout tree sees the operation first.
  void apply(const HostOp& op) {
    surface_->layout_tree.borrow_mut()->apply(op);
    apply_host_op(*surface_->applier.borrow_mut(), surface_, op);
  }
  VyxView* view(uint32_t id) { return surface_->applier.borrow()->registry.find(id); }

  // A container of the given frame under `parent`, listening to `kinds`.
  VyxView* container(uint32_t id, Rect frame, float content_width, float content_height, bool horizontal = false,
                     const ScrollConfig& config = {}, std::vector<ViewEventKind> kinds = all_scroll_events(),
                     uint32_t parent = 1) {
    apply(op::CreateView{id, ViewKind::ScrollContainer});
    apply(op::InsertChild{.parent = parent, .child = id});
    apply(op::SetFrame{.x = frame.x, .y = frame.y, .width = frame.width, .height = frame.height, .id = id});
    apply(op::SetScrollAxes{.id = id, .horizontal = horizontal, .show_indicator = 0, .hide_horizontal_indicator = 1});
    apply(op::SetScrollConfig{config, id});
    apply(op::SetContentSize{content_width, content_height, id});
    EventMask mask;
    for (ViewEventKind k : kinds) mask.set(k);
    apply(op::SetEventMask{mask, id});
    return view(id);
  }
  static std::vector<ViewEventKind> all_scroll_events() {
    return {ViewEventKind::ScrollEnd, ViewEventKind::ScrollDragStart, ViewEventKind::ScrollDragEnd,
            ViewEventKind::MomentumStart, ViewEventKind::MomentumEnd, ViewEventKind::Refresh};
  }
  VyxView* plain(uint32_t id, Rect frame, uint32_t parent) {
    apply(op::CreateView{id, ViewKind::Plain});
    apply(op::InsertChild{.parent = parent, .child = id});
    apply(op::SetFrame{.x = frame.x, .y = frame.y, .width = frame.width, .height = frame.height, .id = id});
    return view(id);
  }

  // Ticks every `step` ms from now until the tick lets go or `until` passes.
  // Answers whether the tick let go.
  bool tick_until(VyxView* v, double until, double step = 16) {
    while (now_ < until) {
      now_ += step;
      if (!scroll_tick(*surface_, v, now_)) return true;
    }
    return false;
  }

  // The engine messages since the last call: view events by name, offsets as
  // "offset <counter> <x> <y>" with whole pixels.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (auto& item : mailbox_->take_all()) {
      const auto* message = std::get_if<EngineMessage>(&item);
      if (!message) continue;
      if (const auto* e = message->get<msg::ViewEvent>()) {
        out.emplace_back(view_event_name(e->kind));
      } else if (const auto* o = message->get<msg::ScrollOffset>()) {
        out.push_back("offset " + std::to_string(o->request_counter) + " " + std::to_string(std::lround(o->x)) + " " +
                      std::to_string(std::lround(o->y)));
      }
    }
    return out;
  }
  // Only the view events.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (std::string& m : messages()) {
      if (m.rfind("offset", 0) != 0) out.push_back(std::move(m));
    }
    return out;
  }

  ScrollState scroll(VyxView* v) { return *view_state(v)->scroll; }
  float offset(VyxView* v) { return axis_offset(scroll(v)); }
  void start_drag(VyxView* v) {
    scroll_interrupt(*surface_, v);
    auto s = view_state_mut(v);
    s->scroll->motion = scroll_phase::Dragging{.start_offset = axis_offset(*s->scroll)};
  }

  double now_ = 1000;
  // What the surface calls; a fixture may set its own before SetUp.
  std::shared_ptr<Hooks> surface_hooks_ = std::make_shared<PlainHooks>();
  std::shared_ptr<Surface> surface_;
  std::shared_ptr<Mailbox> mailbox_;
  std::unique_ptr<TestWindow> window_;
};

}  // namespace vyx::host::testing
