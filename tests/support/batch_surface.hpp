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
#include "host/view/vyx_view.hpp"
#include "tests/support/widget_harness.hpp"

namespace vyx::host::testing {

class TextKeepingHooks : public RecordingHooks {
 public:
  void set_view_text(VyxView* view, const std::shared_ptr<const TextContent>& content,
                     const std::shared_ptr<const PositionedText>&, const TextOrigin&) override {
    view_state_mut(view)->text = content;
  }
};

// HooksT is the hooks the surface calls; a fixture may set the window's size
// and prepare the surface before its window maps.
template <typename HooksT>
class BatchSurfaceWith : public ::testing::Test {
 protected:
  BatchSurfaceWith(int width = 300, int height = 200) : width_(width), height_(height) {}
  virtual void before_window() {}

  void SetUp() override {
    ASSERT_TRUE(init_gtk());
    surface_ = create_surface(DisplayInfo{}, shared_hooks_);
    surface_->inbox = std::make_shared<SurfaceInbox>();
    before_window();
    window_.emplace(GTK_WIDGET(surface_->root()), width_, height_);
    ASSERT_TRUE(window_->mapped());
  }
  void TearDown() override {
    destroy_surface(*surface_);
    window_.reset();
    surface_.reset();
  }

  // Applies one batch the way the engine's batches are applied.
  void run(OpBatch batch) {
    surface_->inbox->push(inbox::OpBatch{std::move(batch)});
    pump_surface(*surface_);
  }
  VyxView* view(uint32_t id) { return surface_->applier.borrow()->registry.find(id); }
  GtkWidget* widget(uint32_t id) { return GTK_WIDGET(view(id)); }

  int width_;
  int height_;
  std::shared_ptr<HooksT> shared_hooks_ = std::make_shared<HooksT>();
  HooksT& hooks_ = *shared_hooks_;
  std::shared_ptr<Surface> surface_;
  std::optional<TestWindow> window_;
};

class BatchSurface : public BatchSurfaceWith<TextKeepingHooks> {};

inline std::shared_ptr<const TextContent> text(std::string s) {
  return std::make_shared<const TextContent>(TextContent{.text = std::move(s)});
}

}  // namespace vyx::host::testing
