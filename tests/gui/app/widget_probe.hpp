#pragma once
// Finding widgets of the application's windows from a test: depth first, by
// a predicate, a label's text or the main menu button's tooltip.

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native::testing {

inline GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (!root) return nullptr;
  if (match(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = find_widget(child, match)) return found;
  }
  return nullptr;
}

inline GtkWidget* label_with_text(GtkWidget* root, const std::string& text) {
  return find_widget(root, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && gtk_label_get_text(GTK_LABEL(w)) == text; });
}

// The first button of a window's body whose label reads `label`.
inline GtkWidget* button_labelled(GtkWindow* window, const std::string& label) {
  return find_widget(gtk_window_get_child(window), [&](GtkWidget* w) {
    const char* text = GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
    return text && label == text;
  });
}

// Whether the accessible description reads `text` (GTK's test backend only
// answers whether a value matches).
inline bool accessible_description_is(GtkWidget* widget, const std::string& text) {
  char* mismatch =
      gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text.c_str());
  g_free(mismatch);
  return mismatch == nullptr;
}

inline GtkWidget* menu_button_of(GtkWindow* window) {
  return find_widget(gtk_window_get_titlebar(window), [](GtkWidget* w) {
    const char* tooltip = gtk_widget_get_tooltip_text(w);
    return GTK_IS_BUTTON(w) && tooltip && std::string(tooltip) == "Main Menu";
  });
}

// A dialog's body colour (red, green, blue) in its bottom margin, clear of
// its labels.
inline std::vector<int> dialog_body_colour(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  vyx::host::RenderNodePtr node = vyx::host::testing::render_node_of(widget);
  graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                                           static_cast<float>(gtk_widget_get_height(widget)));
  vyx::host::testing::Pixels pixels = vyx::host::testing::render_pixels(widget, node.get(), all);
  const uint8_t* px = pixels.at(12, pixels.height - 8);
  return {px[0], px[1], px[2]};
}

}  // namespace corvanta::app::native::testing
