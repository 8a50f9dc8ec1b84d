// The renderer choice on the test display, whose GL is Mesa's llvmpipe:
// without GSK_RENDERER the windows draw with cairo; with it, as it says.
#include "host/renderer_choice.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "tests/support/widget_harness.hpp"

namespace vyx::host {
namespace {

// GSK_RENDERER set to `value` (unset for none) for one scope.
class RendererVariable {
 public:
  // The old value is copied into a string before the variable changes, since the pointer from
  // g_getenv may not survive g_setenv.
  explicit RendererVariable(const char* value) {
    if (const char* old = g_getenv("GSK_RENDERER")) old_ = old;
    if (value) {
      g_setenv("GSK_RENDERER", value, TRUE);
    } else {
      g_unsetenv("GSK_RENDERER");
    }
  }
  // An empty old_ means the variable was not set, so it is removed again instead of being set to
  // an empty string.
  ~RendererVariable() {
    if (old_) {
      g_setenv("GSK_RENDERER", old_->c_str(), TRUE);
    } else {
      g_unsetenv("GSK_RENDERER");
    }
  }
  // A copy would restore the variable a second time, at the wrong moment.
  RendererVariable(const RendererVariable&) = delete;
  RendererVariable& operator=(const RendererVariable&) = delete;

 private:
  std::optional<std::string> old_;
};

// A window gets its renderer when it is realized, so it need not be shown. The type name is read
// before the window is destroyed.
std::string renderer_of_a_new_window() {
  GtkWidget* window = gtk_window_new();
  gtk_widget_realize(window);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  std::string name = renderer ? G_OBJECT_TYPE_NAME(renderer) : "none";
  gtk_window_destroy(GTK_WINDOW(window));
  return name;
}

TEST(RendererChoiceOnTheDisplay, WithoutGskRendererSoftwareGlGivesWayToCairo) {
  ASSERT_TRUE(testing::init_gtk());
  // Declared outside the block so that the choice outlives the changed variable.
  RendererChoice choice;
  {
    RendererVariable unset(nullptr);
    choice = choose_renderer(gdk_display_get_default());
  }
  EXPECT_EQ(choice.renderer, "cairo") << choice.reason;
  // The reason may name the driver or only GL; either is accepted.
  EXPECT_TRUE(choice.reason.find("llvmpipe") != std::string::npos || choice.reason.find("GL") != std::string::npos)
      << choice.reason;
  EXPECT_EQ(renderer_of_a_new_window(), "GskCairoRenderer");
}

TEST(RendererChoiceOnTheDisplay, GskRendererDecidesWhenSet) {
  ASSERT_TRUE(testing::init_gtk());
  // Stays set to the end of the test, so the new window is also created under it.
  RendererVariable asked("gl");
  const RendererChoice choice = choose_renderer(gdk_display_get_default());
  EXPECT_EQ(choice.renderer, "gl");
  EXPECT_EQ(choice.reason, "GSK_RENDERER");
  EXPECT_EQ(renderer_of_a_new_window(), "GskGLRenderer");
}

}  // namespace
}  // namespace vyx::host
