// Plays the clip named on the command line in a video view and prints the
// view's load and error events and the developer warnings, one per line:
// "load <width>x<height>", "error <message>", "log <message>".
#include <gtk/gtk.h>

#include <cstdio>

#include "host/log.hpp"
#include "vyx/protocol/media.hpp"
#include "tests/support/widget_harness.hpp"
#include "tests/support/native_host_fixture.hpp"

using namespace vyx;
using namespace vyx::host;

int main(int argc, char** argv) {
  if (argc != 2 || !testing::init_gtk()) return 2;
  testing::LogCapture capture;
  {
    testing::NativeHostFixture host;
    testing::TestWindow window(GTK_WIDGET(host.surface->root()), 160, 120);
    host.add_view(5, ViewKind::Video, 160, 120, {ViewEventKind::Load, ViewEventKind::Error});
    host.apply(op::SetMediaSource{std::make_shared<const MediaProps>(MediaProps{.source = argv[1]}), 5});
    bool done = false;
    testing::run_until(
        [&] {
          for (const auto& e : host.take_events()) {
            const Value* field = e.value.field(e.kind == ViewEventKind::Error ? "message" : "width");
            if (e.kind == ViewEventKind::Error) {
              std::printf("error %s\n", field && field->as_text() ? field->as_text()->c_str() : "");
            } else {
              std::printf("load %g\n", field && field->as_number() ? *field->as_number() : -1);
            }
            done = true;
          }
          return done;
        },
        std::chrono::seconds(20));
    // Later errors of the same stream must not be reported again.
    testing::run_until([] { return false; }, std::chrono::milliseconds(300));
    for (const auto& e : host.take_events()) std::printf("late %u\n", static_cast<unsigned>(e.kind));
  }
  for (const auto& line : capture.lines()) {
    if (line.domain == log::kDeveloper) std::printf("log %s\n", line.message.c_str());
  }
  return 0;
}
