#pragma once
// Views with chosen states in a real window, painted by the rendering hooks.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "host/decor/decor.hpp"
#include "host/render_hooks.hpp"
#include "host/view/vyx_view.hpp"
#include "tests/support/widget_harness.hpp"

namespace vyx::host::testing {

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(init_gtk()); }

  // A top-level view painted by the fixture's hooks; its children take them.
  VyxView* view(uint32_t id, Rect frame, ViewKind kind = ViewKind::Plain) {
    VyxView* v = test_view(id, frame, kind);
    set_view_hooks(v, shared_hooks_);
    return v;
  }
  static VyxView* child(VyxView* parent, uint32_t id, Rect frame, ViewKind kind = ViewKind::Plain) {
    return test_view(id, frame, kind, GTK_WIDGET(parent));
  }
  // A style of the view's own to change one field of; the next call replaces it.
  static Style& style(VyxView* v) { return view_state_mut(v)->style.edit(); }
  static OptionalColor color(uint32_t rgba) { return OptionalColor{true, rgba}; }
  // The view painted afresh (its children from their cached nodes).
  static std::string dump(VyxView* v) {
    GtkSnapshot* snapshot = gtk_snapshot_new();
    paint_view_decoration(v, snapshot);
    RenderNodePtr node(gtk_snapshot_free_to_node(snapshot));
    return serialize(node.get());
  }
  static int count(const std::string& text, const std::string& word) {
    int n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
  }

  std::shared_ptr<RenderHooks> shared_hooks_ = std::make_shared<RenderHooks>();
  RenderHooks& hooks_ = *shared_hooks_;
};

}  // namespace vyx::host::testing
