#pragma once
// What the framework's views of an application window show, for window
// tests: each view's text, accessible label, element id and frame, clicks on
// a view's centre through xdotool, and screenshots into the test output
// folder.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/view/vyx_view.hpp"
#include "tests/support/app_run.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native::testing {

struct ViewText {
  std::string text;   // the view's own text, empty when it has none
  std::string label;  // its accessible label
  std::string value;  // its accessible value's text (a selector's choice)
  std::string id;     // its element id
  graphene_rect_t frame{};  // in the window's coordinates
  uint32_t colour = 0;      // 0xRRGGBBAA of the text's first run; 0 without text
};

namespace window_views_detail {

inline void collect_view_texts(GtkWidget* widget, GtkWidget* window, std::vector<ViewText>& out) {
  if (!gtk_widget_get_mapped(widget)) return;
  if (VYX_IS_VIEW(widget)) {
    ViewText entry;
    {
      auto state = vyx::host::view_state(VYX_VIEW(widget));
      if (state->text) {
        entry.text = state->text->text;
        if (!state->text->runs.empty()) entry.colour = state->text->runs.front().color;
      }
      if (state->props->label) entry.label = *state->props->label;
      if (state->props->identifier) entry.id = *state->props->identifier;
      if (state->props->value && state->props->value->text) entry.value = *state->props->value->text;
    }
    if (!entry.text.empty() || !entry.label.empty() || !entry.id.empty()) {
      if (!gtk_widget_compute_bounds(widget, window, &entry.frame)) entry.frame = {};
      out.push_back(std::move(entry));
    }
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    collect_view_texts(child, window, out);
  }
}

}  // namespace window_views_detail

// The shown framework views of `window` that carry a text, a label or an id,
// in document order.
inline std::vector<ViewText> view_texts(GtkWindow* window) {
  std::vector<ViewText> out;
  if (window) window_views_detail::collect_view_texts(GTK_WIDGET(window), GTK_WIDGET(window), out);
  return out;
}

// Only the texts, in order.
inline std::vector<std::string> shown_texts(const std::vector<ViewText>& views) {
  std::vector<std::string> out;
  for (const ViewText& v : views) {
    if (!v.text.empty()) out.push_back(v.text);
  }
  return out;
}

inline const ViewText* view_with_text(const std::vector<ViewText>& views, const std::string& text) {
  for (const ViewText& v : views) {
    if (v.text == text) return &v;
  }
  return nullptr;
}

inline const ViewText* view_with_label(const std::vector<ViewText>& views, const std::string& label) {
  for (const ViewText& v : views) {
    if (v.label == label) return &v;
  }
  return nullptr;
}

// One line a view, for failure messages.
inline std::string describe_views(const std::vector<ViewText>& views) {
  std::ostringstream out;
  for (const ViewText& v : views) {
    out << '"' << v.text << "\" label=\"" << v.label << "\" id=\"" << v.id << "\" at " << v.frame.origin.x << ','
        << v.frame.origin.y << ' ' << v.frame.size.width << 'x' << v.frame.size.height << '\n';
  }
  return out.str();
}

// The view labelled `label` once it has been laid out (see below), else null:
// a step that clicks it waits for this.
inline const ViewText* laid_out_view(const std::vector<ViewText>& views, const std::string& label) {
  const ViewText* view = view_with_label(views, label);
  return view && view->frame.size.width > 0 && view->frame.size.height > 0 ? view : nullptr;
}

// The xdotool command that puts the real pointer on the centre of `view`'s
// frame. The display counts in its own pixels, the window's scale times the
// view's.
inline std::string pointer_to_centre(GtkWindow* window, const ViewText& view) {
  GtkNative* native = GTK_NATIVE(window);
  double sx = 0;
  double sy = 0;
  gtk_native_get_surface_transform(native, &sx, &sy);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  const int x = static_cast<int>((view.frame.origin.x + view.frame.size.width / 2 + sx) * scale);
  const int y = static_cast<int>((view.frame.origin.y + view.frame.size.height / 2 + sy) * scale);
  const std::string xid = vyx::host::testing::x11_window_id(native);
  return "mousemove --window " + xid + " " + std::to_string(x) + " " + std::to_string(y);
}

// A click of the real pointer on the centre of `view`'s frame; false, and no
// click, while the view has no frame yet: a view shown since the window was
// last laid out (the options of a list that just opened) sits at the
// window's corner with no size, and a click there lands beside it.
inline bool click_view_centre(GtkWindow* window, const ViewText& view) {
  if (view.frame.size.width <= 0 || view.frame.size.height <= 0) return false;
  return vyx::host::testing::xdotool(pointer_to_centre(window, view) + " click 1");
}

// The window as drawn, as `name` in CORVANTA_TEST_OUTPUT_DIR.
inline bool save_window_png(GtkWindow* window, const char* name) {
  return vyx::host::testing::save_png(GTK_WIDGET(window), screenshot_path(name));
}

}  // namespace corvanta::app::native::testing
