// Text selection across views on the test display: actions and keys of a
// root, the endpoint message, highlights, CLIPBOARD and PRIMARY, with the
// press steps called the way the pointer input calls them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "host/apply_host_op.hpp"
#include "host/text/selectable_view.hpp"
#include "host/surface.hpp"
#include "host/text/text_view.hpp"
#include "tests/support/batch_surface.hpp"
#include "vyx/engine/mailbox.hpp"

namespace vyx::host {
namespace {

using testing::run_until;

class SelectionHooks : public testing::TextKeepingHooks {
 public:
  void enable_text_selection(Surface* surface, VyxView* view) override {
    if (surface) host::enable_text_selection(*surface, view);
  }
  void update_text_selection(VyxView* view) override { host::update_text_selection(view); }
  void update_selection_cursor(Surface& surface) override { host::update_selection_cursor(surface); }
  void teardown_text_selection(Surface& surface) override { host::teardown_text_selection(surface); }
};

// Root 10 holds "left" and "right" side by side and "below" under them.
class Selection : public testing::BatchSurfaceWith<SelectionHooks> {
 protected:
  void SetUp() override {
    BatchSurfaceWith::SetUp();
    *surface_->engine_sender.borrow_mut() = EngineSender(mailbox_);
    apply({op::CreateView{10}, op::InsertChild{.parent = 1, .child = 10}, op::SetFrame{0, 0, 300, 100, 10}});
    add_text(11, "left", {0, 0, 100, 20});
    add_text(12, "right", {120, 0, 100, 20});
    add_text(13, "below", {0, 40, 100, 20});
    auto props = std::make_shared<ViewProps>();
    props->allows_text_selection = true;
    apply({op::SetViewProps{props, 10}});
    run({});  // a batch ends with the selection refresh
    ASSERT_TRUE(window_->settle(GTK_WIDGET(surface_->root())));
  }
  // Without the pump's layout pass, which would lay the frames out anew.
  void apply(const OpBatch& ops) {
    for (const HostOp& op : ops) apply_host_op(*surface_->applier.borrow_mut(), surface_, op);
  }
  void add_text(uint32_t id, std::string text, Rect frame, uint32_t parent = 10, uint8_t selectable = 2) {
    apply({op::CreateView{id, ViewKind::Text}, op::InsertChild{.parent = parent, .child = id},
           op::SetFrame{frame.x, frame.y, frame.width, frame.height, id}});
    auto s = view_state_mut(view(id));
    s->text = std::make_shared<const TextContent>(TextContent{.text = std::move(text), .selectable = selectable});
    s->text_width = frame.width;
    s->text_height = frame.height;
  }
  // The node lists of the endpoint messages sent since the last call.
  std::vector<std::vector<uint32_t>> endpoint_messages() {
    std::vector<std::vector<uint32_t>> out;
    for (auto& item : mailbox_->take_all()) {
      auto* m = std::get_if<EngineMessage>(&item);
      if (auto* sel = m ? m->get<msg::TextSelection>() : nullptr) out.push_back(sel->nodes);
    }
    return out;
  }
  std::optional<std::pair<uint32_t, uint32_t>> highlight(uint32_t id) {
    auto s = view_state(view(id));
    if (!s->text_highlight || !s->text_highlight->active) return std::nullopt;
    return std::pair{s->text_highlight->from, s->text_highlight->to};
  }
  GdkClipboard* clipboard() { return gtk_widget_get_clipboard(widget(10)); }
  GdkClipboard* primary() { return gtk_widget_get_primary_clipboard(widget(10)); }

  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
};

TEST_F(Selection, SelectAllHighlightsCopiesAndReportsEndsOnce) {
  const uint32_t kControl = GDK_CONTROL_MASK;
  // Nothing selected: Ctrl+C is left to other handlers.
  EXPECT_FALSE(selectable_key_pressed(*surface_, 10, 'c', kControl));
  ASSERT_TRUE(gtk_widget_activate_action(widget(10), "selection.select-all", nullptr));
  EXPECT_EQ(endpoint_messages(), (std::vector<std::vector<uint32_t>>{{11, 13}}));
  EXPECT_EQ(highlight(11), (std::pair<uint32_t, uint32_t>{0, 4}));
  EXPECT_EQ(highlight(12), (std::pair<uint32_t, uint32_t>{0, 5}));
  EXPECT_EQ(highlight(13), (std::pair<uint32_t, uint32_t>{0, 5}));
  EXPECT_TRUE(gtk_widget_has_focus(widget(10)));
  // The same ends again: no second message; Ctrl+A is still handled.
  EXPECT_TRUE(selectable_key_pressed(*surface_, 10, 'a', kControl));
  EXPECT_TRUE(endpoint_messages().empty());

  ASSERT_TRUE(gtk_widget_activate_action(widget(10), "clipboard.copy", nullptr));
  EXPECT_EQ(testing::read_clipboard_text(clipboard()), "left\tright\nbelow");
  gdk_clipboard_set_text(clipboard(), "other");
  EXPECT_TRUE(selectable_key_pressed(*surface_, 10, 0xff63, kControl));  // Ctrl+Insert
  EXPECT_EQ(testing::read_clipboard_text(clipboard()), "left\tright\nbelow");

  // Escape clears: highlights go, the empty list is sent, the root lets the focus go.
  EXPECT_TRUE(selectable_key_pressed(*surface_, 10, 0xff1b, 0));
  EXPECT_EQ(endpoint_messages(), (std::vector<std::vector<uint32_t>>{{}}));
  EXPECT_EQ(highlight(11), std::nullopt);
  EXPECT_FALSE(gtk_widget_get_focusable(widget(10)));
  EXPECT_FALSE(selectable_key_pressed(*surface_, 10, 0xff1b, 0));
}

TEST_F(Selection, DragPutsTextOnPrimaryAndAClickDoesNot) {
  gdk_clipboard_set_text(primary(), "before");
  // A plain click: a caret, nothing on PRIMARY.
  ASSERT_TRUE(selection_press_begin(*surface_, 5, 5, false));
  selection_press_start(*surface_, 5, 5, 1000, 0, std::nullopt);
  EXPECT_FALSE(selection_pointer_moved(*surface_, 7, 5));  // within the threshold
  selection_press_ended(*surface_);
  EXPECT_EQ(testing::read_clipboard_text(primary()), "before");

  ASSERT_TRUE(selection_press_begin(*surface_, 5, 5, false));
  selection_press_start(*surface_, 5, 5, 5000, 0, std::nullopt);
  EXPECT_TRUE(selection_pointer_moved(*surface_, 5, 45));
  selection_press_ended(*surface_);
  EXPECT_EQ(testing::read_clipboard_text(primary()), "left\tright");
  EXPECT_EQ(highlight(13), std::nullopt);

  // A press outside selectable text clears the selection.
  EXPECT_FALSE(selection_press_begin(*surface_, 150, 150, false));
  EXPECT_EQ(highlight(11), std::nullopt);
}

TEST_F(Selection, RemovingTheFocusViewClearsAndTheFlagCanGo) {
  ASSERT_TRUE(gtk_widget_activate_action(widget(10), "selection.select-all", nullptr));
  endpoint_messages();
  run({op::RemoveChild{13}, op::DeleteView{13}});
  EXPECT_FALSE(text_selection_of(*surface_, 10)->anchor);
  EXPECT_EQ(endpoint_messages(), (std::vector<std::vector<uint32_t>>{{}}));
  EXPECT_EQ(highlight(11), std::nullopt);

  apply({op::SetViewProps{std::make_shared<ViewProps>(), 10}});
  EXPECT_FALSE(text_selection_of(*surface_, 10));
  EXPECT_FALSE(gtk_widget_activate_action(widget(10), "selection.select-all", nullptr));
}

std::vector<uint32_t> run_nodes(VyxView* root) {
  std::vector<uint32_t> nodes;
  for (const SelectionRun& r : collect_text_runs(root).runs) nodes.push_back(r.node);
  return nodes;
}

TEST_F(Selection, RunsFollowReadingOrder) {
  // Side by side they overlap: widget order.
  EXPECT_EQ(run_nodes(view(10)), (std::vector<uint32_t>{11, 12, 13}));
  // Stacked children read by y, whatever their widget order; a text that is
  // not selectable still lets its children in; a hidden view keeps its
  // whole subtree out.
  apply({op::CreateView{30}, op::InsertChild{.parent = 1, .child = 30}, op::SetFrame{0, 0, 300, 300, 30}});
  add_text(33, "c", {0, 80, 100, 20}, 30);
  add_text(31, "a", {0, 0, 100, 20}, 30);
  add_text(34, "not selectable", {0, 120, 100, 40}, 30, 0);
  add_text(35, "d", {0, 20, 100, 20}, 34);
  add_text(32, "b", {0, 40, 100, 20}, 30);
  add_text(36, "hidden", {0, 200, 100, 40}, 30);
  add_text(37, "e", {0, 20, 100, 20}, 36);
  auto hidden = std::make_shared<Style>();
  hidden->hidden = true;
  apply({op::SetStyle{hidden, 36}});
  EXPECT_EQ(run_nodes(view(30)), (std::vector<uint32_t>{31, 32, 33, 35}));
}

TEST_F(Selection, FocusGoingElsewhereClearsTheSelection) {
  apply({op::CreateView{20}, op::InsertChild{.parent = 1, .child = 20}, op::SetFrame{0, 150, 50, 20, 20}});
  ASSERT_TRUE(gtk_widget_activate_action(widget(10), "selection.select-all", nullptr));
  ASSERT_TRUE(gtk_widget_has_focus(widget(10)));
  gtk_widget_set_focusable(widget(20), TRUE);
  ASSERT_TRUE(gtk_widget_grab_focus(widget(20)));
  EXPECT_FALSE(text_selection_of(*surface_, 10)->anchor);
  EXPECT_EQ(highlight(12), std::nullopt);
}

}  // namespace
}  // namespace vyx::host
