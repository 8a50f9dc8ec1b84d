#pragma once
// Window tests as a list of steps over the real start-up and the stand-in:
// each step looks at the window's views and answers whether it is done; the
// run quits after the last. A test fixture on the stand-in's HOME derives
// from StepWindowTest and calls run_window.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/gui/app/support/sim_window_test.hpp"
#include "tests/gui/app/support/window_views.hpp"
#include "tests/support/app_run.hpp"

namespace corvanta::app::native::testing {

using WindowStep = std::function<bool(GtkWindow*, const std::vector<ViewText>&)>;

inline WindowStep wait_for_text(std::string text) {
  return [text](GtkWindow*, const std::vector<ViewText>& views) { return view_with_text(views, text) != nullptr; };
}

inline WindowStep click(std::string label) {
  return [label](GtkWindow* window, const std::vector<ViewText>& views) {
    const ViewText* view = view_with_label(views, label);
    return view && click_view_centre(window, *view);
  };
}

// The last view labelled `label`: a form's submit button comes after the
// tab of the same name.
inline const ViewText* last_labelled(const std::vector<ViewText>& views, const std::string& label) {
  const ViewText* found = nullptr;
  for (const ViewText& v : views) {
    if (v.label == label) found = &v;
  }
  return found;
}

// Clicks the last view labelled `label` every few frames until `until` shows:
// a button enables only once the typed text has reached the form, and a
// click given before the window takes input is lost.
inline WindowStep click_until(std::string label, std::string until) {
  auto frames = std::make_shared<int>(0);
  return [label, until, frames](GtkWindow* window, const std::vector<ViewText>& views) {
    if (view_with_text(views, until)) return true;
    if ((*frames)++ % 10 == 0) {
      if (const ViewText* button = last_labelled(views, label)) click_view_centre(window, *button);
    }
    return false;
  };
}

// Once drawn, the window as `name`.
inline WindowStep shoot(std::string name) {
  return [name](GtkWindow* window, const std::vector<ViewText>&) { return save_window_png(window, name.c_str()); };
}

class StepWindowTest : public SimWindowTest {
 protected:
  // The real start-up over this HOME, then the window, through `steps`.
  void run_window(std::vector<WindowStep> steps, std::chrono::seconds limit = std::chrono::seconds(90)) {
    startup::StartupResult started = sim_.start_up();
    ASSERT_TRUE(started) << started.error();
    AppRun app;
    ASSERT_TRUE(app.startup.send(std::move(started)));
    size_t at = 0;
    std::string seen;
    const bool finished = app.run(
        [&](GtkWindow* window) {
          if (!shows(window)) return true;
          const std::vector<ViewText> views = view_texts(window);
          seen = describe_views(views);
          if (at < steps.size() && steps[at](window, views)) ++at;
          if (at < steps.size()) return true;
          app.activate_action("quit");
          return false;
        },
        limit);
    EXPECT_TRUE(finished);
    EXPECT_EQ(at, steps.size()) << "stuck at step " << at << "\n" << seen;
  }
};

}  // namespace corvanta::app::native::testing
