/*
 * Builds small view trees for paint tests and turns what one view paints into render-node text
 * that tests search for substrings. The hooks live inside the fixture, so they are set before each
 * test body and cleared before the fixture goes away.
 */
#pragma once
// Views with chosen states in a real window, painted by the rendering hooks.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "host/decor/decor.hpp"
#include "host/render_hooks.hpp"
#include "host/vyx_view.hpp"
#include "tests/gui/support/widget_harness.hpp"

namespace vyx::host::testing {

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(init_gtk());
    set_hooks(&hooks_);
  }
  void TearDown() override { set_hooks(nullptr); }

  static VyxView* view(uint32_t id, Rect frame, ViewKind kind = ViewKind::Plain) {
    return test_view(id, frame, kind);
  }
  static VyxView* child(VyxView* parent, uint32_t id, Rect frame, ViewKind kind = ViewKind::Plain) {
    return test_view(id, frame, kind, GTK_WIDGET(parent));
  }
  static Style& style(VyxView* v) { return view_state_mut(v)->style; }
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
    // The search resumes behind the whole match, so "aa" counts once in "aaa". The word must not
    // be empty, or the loop would find the same spot forever.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
  }

  RenderHooks hooks_;
};

}  // namespace vyx::host::testing
