#include "src/app/workflow/settings_status_text.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::workflow {
namespace {

TEST(SettingsStatusText, ASettingsOperationElseTheNoticeNeverTheRunState) {
  struct Case {
    std::optional<std::string> progress;
    bool connection_operation;
    std::optional<std::string> notice;
    std::string text;
  };
  const Case cases[] = {
      {"Saving…", false, "an older notice", "Saving…"},
      {"Starting…", true, "Start failed.", "Start failed."},  // the header tells the start
      {"Stopping…", true, std::nullopt, ""},
      {std::nullopt, false, "Saved. These changes take effect the next time the service running this mesh starts.",
       "Saved. These changes take effect the next time the service running this mesh starts."},
      {std::nullopt, false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    MeshSnapshot mesh;
    mesh.id = "home";
    mesh.run_state.state = MeshRunState::Running{};  // "Connected" in the header, never here
    mesh.progress = c.progress;
    mesh.connection_operation = c.connection_operation;
    mesh.notice = c.notice;
    EXPECT_EQ(settings_status_text(mesh), c.text) << c.progress.value_or("-");
  }
}

}  // namespace
}  // namespace corvanta::app::workflow
