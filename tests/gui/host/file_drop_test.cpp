// File drops on a laid-out tree, driven through the drop target's handlers:
// dragging itself cannot be simulated on the test display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "host/apply_host_op.hpp"
#include "host/input/file_drop.hpp"
#include "host/input/input.hpp"
#include "host/surface.hpp"
#include "common/glib/glib_ptr.hpp"
#include "tests/support/batch_surface.hpp"
#include "vyx/engine/mailbox.hpp"

namespace vyx::host {
namespace {

class DropHooks : public testing::TextKeepingHooks {
 public:
  void install_file_drop(Surface* surface, uint32_t node, bool wants) override {
    if (surface) host::install_file_drop(*surface, node, wants);
  }
  void reset_input_state(Surface& surface) override { host::reset_input_state(surface); }
};

EventMask mask_of(std::initializer_list<ViewEventKind> kinds) {
  EventMask mask;
  for (ViewEventKind k : kinds) mask.set(k);
  return mask;
}

const EventMask kAll = mask_of({ViewEventKind::FileDrop, ViewEventKind::FileDragEnter, ViewEventKind::FileDragLeave});

class FileDrops : public testing::BatchSurfaceWith<DropHooks> {
 protected:
  void SetUp() override {
    BatchSurfaceWith::SetUp();
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
    // A at the left, B at the right.
    apply({op::CreateView{10}, op::InsertChild{.parent = 1, .child = 10}, op::SetFrame{0, 0, 100, 100, 10},
           op::CreateView{20}, op::InsertChild{.parent = 1, .child = 20}, op::SetFrame{150, 0, 100, 100, 20}});
    ASSERT_TRUE(window_->settle(GTK_WIDGET(surface_->root())));
  }
  // Applied without the pump's layout pass, which would lay the frames out anew.
  void apply(const OpBatch& ops) {
    for (const HostOp& op : ops) apply_host_op(*surface_->applier.borrow_mut(), surface_, op);
  }
  void set_mask(uint32_t node, EventMask mask) { apply({op::SetEventMask{mask, node}}); }
  // "kind@node" of every view event sent since the last call.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (auto& item : mailbox_->take_all()) {
      auto* m = std::get_if<EngineMessage>(&item);
      auto* e = m ? m->get<msg::ViewEvent>() : nullptr;
      if (!e || e->kind == static_cast<uint32_t>(ViewEventKind::Insets)) continue;
      out.push_back(std::string(view_event_name(e->kind)) + "@" + std::to_string(e->node));
      if (e->kind == static_cast<uint32_t>(ViewEventKind::FileDrop)) last_drop_ = e->value;
    }
    return out;
  }

  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  Value last_drop_;
};

TEST_F(FileDrops, OneTargetServesEveryInterestedView) {
  const Surface& surface = *surface_;
  EXPECT_FALSE(has_file_drop_target(surface));
  set_mask(10, kAll);
  set_mask(10, kAll);  // the same interest again changes nothing
  set_mask(20, kAll);
  EXPECT_TRUE(has_file_drop_target(surface));
  EXPECT_EQ(file_drop_interest_count(surface), 2u);

  // Hovering over A, then losing A's interest, clears the drag-over view
  // (with a leave, as A still listens to leaves).
  EXPECT_TRUE(file_drag_hover(*surface_, 10, 10));
  set_mask(10, mask_of({ViewEventKind::FileDragLeave}));
  EXPECT_EQ(events(), (std::vector<std::string>{"onFileDragEnter@10", "onFileDragLeave@10"}));
  EXPECT_TRUE(has_file_drop_target(surface));

  // Destroying the last interested view removes the target.
  apply({op::RemoveChild{20}, op::DeleteView{20}});
  EXPECT_EQ(file_drop_interest_count(surface), 0u);
  EXPECT_FALSE(has_file_drop_target(surface));
}

TEST_F(FileDrops, LargeNodeIdsCostNothingExtra) {
  install_file_drop(*surface_, 4'000'000'000u, true);
  EXPECT_EQ(file_drop_interest_count(*surface_), 1u);
  install_file_drop(*surface_, 4'000'000'001u, false);
  EXPECT_EQ(file_drop_interest_count(*surface_), 1u);
  install_file_drop(*surface_, 4'000'000'000u, false);
  EXPECT_FALSE(has_file_drop_target(*surface_));
}

TEST_F(FileDrops, HoverMovesBetweenViewsAndStopsAtLayers) {
  set_mask(10, kAll);
  set_mask(20, kAll);
  EXPECT_TRUE(file_drag_hover(*surface_, 10, 10));
  EXPECT_TRUE(file_drag_hover(*surface_, 20, 20));
  EXPECT_TRUE(file_drag_hover(*surface_, 160, 10));
  EXPECT_EQ(events(), (std::vector<std::string>{"onFileDragEnter@10", "onFileDragLeave@10", "onFileDragEnter@20"}));
  file_drag_leave(*surface_);
  EXPECT_EQ(events(), (std::vector<std::string>{"onFileDragLeave@20"}));

  // A navigation layer (it covers the root) without a handler of its own
  // offers no drop, even over a view below that has one.
  apply({op::CreateView{21, ViewKind::NavigationLayer}, op::InsertChild{.parent = 20, .child = 21}});
  ASSERT_TRUE(window_->settle(GTK_WIDGET(surface_->root())));
  EXPECT_FALSE(file_drag_hover(*surface_, 160, 10));
}

TEST_F(FileDrops, DropSendsEnterDropLeaveInOrder) {
  set_mask(10, kAll);
  set_mask(20, mask_of({ViewEventKind::FileDrop}));  // no enter or leave wanted
  GFile* files[] = {g_file_new_for_path("/tmp/a b.txt"), g_file_new_for_uri("https://example.com/x"),
                    g_file_new_for_path("/tmp/c")};
  GdkFileList* list = gdk_file_list_new_from_array(files, 3);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GDK_TYPE_FILE_LIST);
  g_value_take_boxed(&value, list);

  EXPECT_TRUE(file_drop_value(*surface_, &value, 30, 40));
  EXPECT_EQ(events(), (std::vector<std::string>{"onFileDragEnter@10", "onFileDrop@10", "onFileDragLeave@10"}));
  EXPECT_EQ(last_drop_, Value(ValueObject{{"paths", Value(ValueList{Value("/tmp/a b.txt"), Value("/tmp/c")})},
                                          {"x", Value(30.0)},
                                          {"y", Value(40.0)}}));
  EXPECT_TRUE(file_drop_value(*surface_, &value, 160, 10));
  EXPECT_EQ(events(), (std::vector<std::string>{"onFileDrop@20"}));

  // Outside every target, or with nothing local, the drop is refused.
  EXPECT_FALSE(file_drop_value(*surface_, &value, 120, 10));
  EXPECT_FALSE(drop_target_at(*surface_, {}, 30, 40));
  GValue text = G_VALUE_INIT;
  g_value_init(&text, G_TYPE_STRING);
  EXPECT_FALSE(file_drop_value(*surface_, &text, 30, 40));
  EXPECT_TRUE(events().empty());
  g_value_unset(&text);
  g_value_unset(&value);
  for (GFile* f : files) g_object_unref(f);
}

TEST_F(FileDrops, TeardownLeavesTheDragOverViewAndDropsTheTarget) {
  set_mask(10, kAll);
  file_drag_hover(*surface_, 10, 10);
  events();
  teardown_file_drop(*surface_);
  EXPECT_EQ(events(), (std::vector<std::string>{"onFileDragLeave@10"}));
  EXPECT_FALSE(has_file_drop_target(*surface_));
  EXPECT_EQ(file_drop_interest_count(*surface_), 0u);
}

}  // namespace
}  // namespace vyx::host
