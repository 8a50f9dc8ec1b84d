#include "src/platform/refusing_adapters.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace corvanta::platform {
namespace {

using Call = std::function<Expected<void, std::string>()>;

void expect_refusals(const std::vector<std::pair<Call, std::string>>& cases) {
  for (const auto& [call, text] : cases) {
    auto outcome = call();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), text);
  }
}

TEST(RefusingAdapters, ActionsNeedTheirTypedAdapter) {
  LinuxActionAdapter actions;
  const std::string text = "This Linux action requires its qualified typed adapter.";
  expect_refusals({{[&] { return actions.begin_action(); }, text},
                   {[&] { return actions.query_action(); }, text},
                   {[&] { return actions.complete_action(); }, text},
                   {[&] { return actions.cancel_action(); }, text}});
}

TEST(RefusingAdapters, HelperAndRemoteDesktopRefuseInSlotOrder) {
  LinuxPrivilegedSetupAdapter setup;
  expect_refusals({
      {[&] { return setup.install_helper(); }, "Linux helper setup is not bound in this app slice."},
      {[&] { return setup.helper_status(); }, "Linux helper setup is unavailable."},
      {[&] { return setup.remove_helper(); }, "Use the qualified Linux helper removal flow."},
      {[&] { return setup.begin_rdp_handoff(); }, "RDP handoff needs the Corvanta service on Windows."},
      {[&] { return setup.end_rdp_handoff(); }, "RDP handoff needs the Corvanta service on Windows."},
      {[&] { return setup.grant_remote_desktop_permission(); },
       "Remote Desktop permission needs the Corvanta service on Windows."},
      {[&] { return setup.revoke_remote_desktop_permission(); },
       "Remote Desktop permission needs the Corvanta service on Windows."},
  });
}

}  // namespace
}  // namespace corvanta::platform
