/*
 * Checks the shared context from creation to a mounted page: copies share their handles, wake-ups
 * merge, actions keep their order, and late posts are harmless. The first four tests work on the
 * handles directly, while the last mounts the application in the harness and drives it through
 * publish_view.
 */
#include "src/app/view/view_context.hpp"

#include <gtest/gtest.h>

#include "src/app/view/activation.hpp"
#include "src/app/view/buttons.hpp"
#include "vyx/testing/harness.hpp"

namespace corvanta::app::view {
namespace {

namespace ui_action = workflow::ui_action;

TEST(ViewContext, StartsEmptyAndClonesShareEveryHandle) {
  AppViewContext context = new_view_context();
  EXPECT_EQ(context.view_state->snapshot, ViewSnapshot{});
  EXPECT_FALSE(context.pending_replacement->pending);
  EXPECT_FALSE(context.replacement_confirmed->load());

  vyx::Element root = application_element(context);
  ASSERT_EQ(root.kind(), vyx::ElementKind::Component);
  // The name is spelled out instead of using kApplicationTypeName, so a change to the constant
  // fails here.
  EXPECT_EQ(root.data().extra().component->type(), "corvanta_linux::app::view::Application");
  AppViewContext clone = context;
  // Writing through the copy and reading through the original proves that both point to one flag.
  clone.replacement_confirmed->store(true);
  EXPECT_TRUE(context.replacement_confirmed->load());
  EXPECT_EQ(clone.actions, context.actions);
}

TEST(ViewContext, TwoWakeUpsWithoutAReceiveCoalesce) {
  AppViewContext context = new_view_context();
  ViewSnapshot first{workflow::WorkflowProjection{.page = 1}};
  ViewSnapshot second{workflow::WorkflowProjection{.page = 2}};
  publish_view(context, first);
  // The first publish already filled the only slot; Full shows that its wake-up is still pending.
  EXPECT_EQ(context.wake_sender.try_send(ViewWake{}), vyx::SendResult::Full);
  // This wake-up finds the channel full and is dropped, yet the snapshot is replaced. Hence one
  // receive succeeds, the next finds nothing, and the page read is 2.
  publish_view(context, second);
  EXPECT_TRUE(context.wake_receiver.try_recv());
  EXPECT_FALSE(context.wake_receiver.try_recv());
  std::lock_guard lock(context.view_state->mutex);
  EXPECT_EQ(context.view_state->snapshot.page(), 2);  // the latest value is read
}

TEST(ViewContext, ActionsFromSeveralClosuresArriveInTheOrderPosted) {
  AppViewContext context = new_view_context();
  const vyx::Sender<UiAction>& tx = context.actions->sender;
  std::vector<Activation> closures = {navigate_activation(tx, 0), mesh_picker_activation(tx, "home"),
                                      copy_row_activation(tx, "fd7a::1"), navigate_activation(tx, 2)};
  // The second round shows that a closure still has its action after posting it once.
  for (int round = 0; round < 2; ++round) {
    for (const Activation& a : closures) a();
  }
  std::vector<std::size_t> kinds;
  while (std::optional<UiAction> a = context.actions->receiver.try_recv()) kinds.push_back(a->index());
  // The numbers are variant indexes: navigation is 1, the mesh picker 2 and the copied row 3, so
  // each round gives 1, 2, 3, 1.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{1, 2, 3, 1, 1, 2, 3, 1}));
}

TEST(ViewContext, PostsAfterTheShellIsGoneAreDropped) {
  vyx::Sender<UiAction> kept;
  {
    AppViewContext context = new_view_context();
    // Only the sender is copied out. The receiver belongs to the ActionChannel, which goes away
    // with its last shared handle when the context and the element leave the block.
    kept = context.actions->sender;
    vyx::Element root = application_element(context);
  }
  EXPECT_TRUE(kept.is_closed());
  navigate_activation(kept, 1)();  // nothing to see, nothing breaks
}

// A start-up that failed leaves the body with nothing but why; the pages
// come back once the failure is gone.
TEST(ViewContext, ApplicationShowsOnlyTheStartupFailureOnceWoken) {
  AppViewContext context = new_view_context();
  vyx::testing::Harness h;
  h.mount(application_element(context));
  const vyx::testing::TestNode& body = *h.host->node(h.host->root().children.at(0));
  EXPECT_EQ(body.frame.height, 300);  // fills the window

  workflow::WorkflowProjection published;
  published.startup_failure = "cannot read config.toml";
  // A notice is published along with the failure so that the single-child check below also proves
  // the notice is not shown.
  published.notice = "The mesh configuration could not be read: invalid UTF-8";
  ViewSnapshot snapshot;
  snapshot.projection = published;
  publish_view(context, snapshot);
  h.update();
  // The nodes are looked up again because the update may have rebuilt the tree.
  const vyx::testing::TestNode& area = *h.host->node(h.host->root().children.at(0));
  const vyx::testing::TestNode& failed = *h.host->node(area.children.at(0));
  ASSERT_EQ(failed.children.size(), 1u);
  EXPECT_EQ(h.host->text_of(failed.children[0]), "cannot read config.toml");
  EXPECT_GE(h.host->node(failed.children[0])->frame.x, 12) << "kept off the window's edge";

  // Only the failure is cleared; the projection and its notice stay, so the failure alone decides
  // whether its text is shown.
  snapshot.projection->startup_failure.reset();
  publish_view(context, snapshot);
  h.update();
  EXPECT_EQ(h.host->find_text("cannot read config.toml"), nullptr);
}

}  // namespace
}  // namespace corvanta::app::view
