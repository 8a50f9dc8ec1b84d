#pragma once
// A surface fed with operation batches through its own pump, as the engine
// would feed it, shown in a test window so that frame clocks tick. The hooks
// keep the text a SetText hands over, as the text module does.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "host/hooks.hpp"
#include "host/surface.hpp"
#include "host/vyx_view.hpp"
#include "tests/gui/support/widget_harness.hpp"

namespace vyx::host::testing {

class TextKeepingHooks : public RecordingHooks {
 public:
  void set_view_text(VyxView* view, const std::shared_ptr<const TextContent>& content,
                     const std::shared_ptr<const PositionedText>&, const TextOrigin&) override {
    view_state_mut(view)->text = content;
  }
};

class BatchSurface : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_gtk());
    set_hooks(&hooks_);
    surface_ = create_surface(DisplayInfo{});
    surface_->inbox = std::make_shared<SurfaceInbox>();
    window_.emplace(GTK_WIDGET(surface_->root()), 300, 200);
    ASSERT_TRUE(window_->mapped());
  }
  void TearDown() override {
    destroy_surface(*surface_);
    window_.reset();
    surface_.reset();
    set_hooks(nullptr);
  }

  // Applies one batch the way the engine's batches are applied.
  void run(OpBatch batch) {
    surface_->inbox->push(inbox::OpBatch{std::move(batch)});
    pump_surface(surface_->id());
  }
  VyxView* view(uint32_t id) { return surface_->applier.borrow()->registry.find(id); }
  GtkWidget* widget(uint32_t id) { return GTK_WIDGET(view(id)); }

  TextKeepingHooks hooks_;
  std::shared_ptr<Surface> surface_;
  std::optional<TestWindow> window_;
};

inline std::shared_ptr<const TextContent> text(std::string s) {
  return std::make_shared<const TextContent>(TextContent{.text = std::move(s)});
}

}  // namespace vyx::host::testing
