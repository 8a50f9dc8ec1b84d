// A small page built from the stock controls, run on a real engine thread
// against the headless host, the way an application page runs.

#include <gtest/gtest.h>

#include "vyx/components/controls.hpp"
#include "vyx/components/popups.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reconciler/reconciler.hpp"
#include "vyx/testing/headless_host.hpp"

namespace vyx {
namespace {

// What the Join button sends: a snapshot of the form at the moment of the press. The role is an
// index into the select's options.
struct JoinAction {
  std::string name;
  bool remember = false;
  std::size_t role = 0;
};

Element join_page(Sender<JoinAction> actions) {
  return component("Page", [actions]() -> RenderFn {
    auto name = create_signal(std::string("Ada"));
    auto remember = create_signal(true);
    auto role = create_signal(std::size_t{1});
    return [=] {
      return column(Styles().padding(16).gap(10))
          .id("join-page")
          .child(text("Join a mesh", Styles().font_size(17).font_weight(600)))
          .child(text_field(name, {.placeholder = "Device name"}))
          .child(checkbox(remember, "Remember this device"))
          .child(select({"Member", "Admin"}, role))
          .child(with_tooltip(text("?"), "Asks the owner for access"))
          .child(row(Styles().justify(Justify::End))
                     .child(button({.label = "Join",
                                    .on_press = [=] {
                                      // Untracked reads in the handler take the values current at
                                      // the press, not those of the last render.
                                      actions.try_send(JoinAction{name.get_untracked(), remember.get_untracked(),
                                                                  role.get_untracked()});
                                    }})));
    };
  });
}

// Searches depth first from node `id` and returns the first exact match, or null. A node without
// props or a label is passed over, but its children are still searched.
const testing::TestNode* find_labelled(const testing::HeadlessHost& host, uint32_t id, const std::string& label) {
  const testing::TestNode* n = host.node(id);
  if (!n) return nullptr;
  if (n->props && n->props->label && *n->props->label == label) return n;
  for (uint32_t kid : n->children) {
    if (auto* found = find_labelled(host, kid, label)) return found;
  }
  return nullptr;
}

TEST(SamplePage, RendersThroughTheHostAndItsButtonPostsTheAction) {
  auto host = std::make_shared<testing::HeadlessHost>();
  auto [tx, rx] = unbounded_channel<JoinAction>();
  DisplayInfo display;
  display.root_width = 480;
  display.root_height = 360;
  auto engine = spawn_engine(EngineConfig{
      .root = [tx = tx](EngineContext& ctx) { mount_root(ctx, join_page(tx)); },
      .sink = host,
      .display = display});
  ASSERT_TRUE(engine);
  host->attach(engine->sender());
  // The engine renders on its own thread, so nothing can be looked up until its first batches have
  // been pumped into the host.
  ASSERT_TRUE(host->pump_until([&] { return find_labelled(*host, 1, "Join") != nullptr; }));
  ASSERT_NE(host->find_text("Join a mesh"), nullptr);
  const testing::TestNode& page = *host->node(host->root().children.at(0));
  EXPECT_EQ(page.frame, (Rect{0, 0, 480, 360}));
  EXPECT_EQ(*page.props->identifier, "join-page");

  // Untick the box, then press the button.
  const testing::TestNode* box = find_labelled(*host, 1, "Remember this device");
  ASSERT_NE(box, nullptr);
  // The label sits on the checkbox's outer row, which also holds the press handler, so the
  // labelled node is the one to press.
  ASSERT_TRUE(host->press(box->id));
  // Waiting for the unticked state to come back proves the signal was written before Join is
  // pressed. The node is looked up afresh on each pass rather than through the earlier pointer.
  ASSERT_TRUE(host->pump_until([&] {
    auto* b = find_labelled(*host, 1, "Remember this device");
    return b && b->props->checked == CheckState::False;
  }));
  const testing::TestNode* join = find_labelled(*host, 1, "Join");
  ASSERT_TRUE(host->press(join->id));
  std::optional<JoinAction> got;
  // A press that changes no view sends no batch: poll the channel.
  for (int i = 0; i < 500 && !got; ++i) {
    // The predicate stores what it receives, so the action is not lost when the wait ends. With
    // 500 rounds of 10 ms, the test gives up after roughly five seconds.
    host->pump_until([&] { return (got = rx.try_recv()).has_value(); }, std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "Ada");
  // The box started ticked, so false here shows that the press reached the signal and that the
  // button read it afterwards. Name and role still hold their initial values.
  EXPECT_FALSE(got->remember);
  EXPECT_EQ(got->role, 1u);
  engine->stop();
}

}  // namespace
}  // namespace vyx
