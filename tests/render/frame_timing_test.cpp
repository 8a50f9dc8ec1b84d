// Frame timing on a real window's frame clock: set up before the surface's
// root is realized, it measures the painted frames and writes its line on
// "vyx::perf" once a second.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "host/fps/frame_timing.hpp"
#include "host/surface.hpp"
#include "tests/support/render_fixture.hpp"

namespace vyx::host {
namespace {

using testing::TestWindow;

class FrameTimingOnAWindow : public testing::RenderTest {};

std::string field(const std::string& line, const std::string& name) {
  const auto at = line.find(" " + name + " ");
  if (at == std::string::npos) return {};
  const auto from = at + name.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

TEST_F(FrameTimingOnAWindow, PaintedFramesReachTheOnceASecondLine) {
  setenv("G_MESSAGES_DEBUG", kPerfLogDomain, 1);
  auto surface = create_surface(vyx::DisplayInfo{}, shared_hooks_);
  VyxView* root = surface->root();
  view_state_mut(root)->frame = {0, 0, 40, 40};
  style(root).background = color(0x336699ff);
  surface_frame_timing(*surface);
  testing::LogCapture log;
  {
    TestWindow window(GTK_WIDGET(root), 40, 40);
    auto perf_line = [&]() -> std::optional<testing::LogCapture::Line> {
      for (const auto& l : log.lines()) {
        if (l.domain == kPerfLogDomain) return l;
      }
      return std::nullopt;
    };
    // Keeps frames coming until the first report.
    const guint tick = gtk_widget_add_tick_callback(
        GTK_WIDGET(root),
        +[](GtkWidget* w, GdkFrameClock*, gpointer) -> gboolean {
          gtk_widget_queue_draw(w);
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    ASSERT_TRUE(testing::run_until([&] { return perf_line().has_value(); }, std::chrono::seconds(10)));
    gtk_widget_remove_tick_callback(GTK_WIDGET(root), tick);
    const testing::LogCapture::Line line = *perf_line();
    EXPECT_EQ(line.level, G_LOG_LEVEL_INFO);
    EXPECT_EQ(line.module, "vyx_platform_linux::fps");
    EXPECT_EQ(line.message.rfind("fps ", 0), 0u) << line.message;
    // The root view's snapshots were timed.
    EXPECT_NE(field(line.message, "snapshot"), "0.00/0.00/0.00/0.00") << line.message;
    EXPECT_NE(field(line.message, "frame"), "0.00/0.00/0.00/0.00") << line.message;
  }
  destroy_surface(*surface);
  unsetenv("G_MESSAGES_DEBUG");
}

}  // namespace
}  // namespace vyx::host
