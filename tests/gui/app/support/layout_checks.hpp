#pragma once
// Whether what a part of a window shows fits its place, read from the host's
// views: each text view's lines lie inside its frame, each frame inside
// every view around it up to the part's root and inside the window, no two
// texts (nor a text and a labelled control) overlap, and each text field
// holds its text inside its content box, showing its start while it does
// not have the focus.

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/text_input.hpp"
#include "host/vyx_view.hpp"

namespace corvanta::app::native::testing {

// A shown framework view of the part, in the window's coordinates.
struct PlacedView {
  GtkWidget* widget = nullptr;
  std::string text;                      // its own text, empty without one
  std::string label;                     // its accessible label
  graphene_rect_t frame{};               // its box
  std::optional<graphene_rect_t> lines;  // where its text's lines are drawn
  bool ellipsized = false;               // a line ends in Pango's ellipsis
  bool has_text_inside = false;          // a view below it shows text
  std::vector<GtkWidget*> ancestors;     // the views around it, up to the part's root
};

namespace layout_checks_detail {

inline bool collect(GtkWidget* widget, GtkWidget* window, std::vector<GtkWidget*>& around,
                    std::vector<PlacedView>& out) {
  if (!gtk_widget_get_mapped(widget)) return false;
  bool text_inside = false;
  std::optional<size_t> own;
  if (VYX_IS_VIEW(widget)) {
    PlacedView v;
    v.widget = widget;
    v.ancestors = around;
    {
      auto state = vyx::host::view_state(VYX_VIEW(widget));
      // A view drawn fully transparent (a list before it is placed) shows nothing.
      if (state->style->opacity <= 0) return false;
      if (state->props->label) v.label = *state->props->label;
      if (state->text) v.text = state->text->text;
      if (state->text_layout && !state->text_layout->lines.empty()) {
        const vyx::TextOrigin o = state->text_origin;
        float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
        for (const vyx::TextLine& line : state->text_layout->lines) {
          left = std::min(left, o.x + line.x);
          top = std::min(top, o.y + line.top);
          right = std::max(right, o.x + line.x + line.width);
          bottom = std::max(bottom, o.y + line.top + line.height);
        }
        v.lines = GRAPHENE_RECT_INIT(left, top, right - left, bottom - top);
        for (const vyx::GlyphRun& run : state->text_layout->runs) v.ellipsized = v.ellipsized || run.ellipsis;
      }
    }
    if (!gtk_widget_compute_bounds(widget, window, &v.frame)) return false;
    if (v.lines) {
      v.lines->origin.x += v.frame.origin.x;
      v.lines->origin.y += v.frame.origin.y;
    }
    own = out.size();
    text_inside = !v.text.empty();
    out.push_back(std::move(v));
    around.push_back(widget);
  }
  bool below = false;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    below = collect(child, window, around, out) || below;
  }
  if (own) {
    around.pop_back();
    out[*own].has_text_inside = below;
  }
  return text_inside || below;
}

inline std::string rect_text(const graphene_rect_t& r) {
  std::ostringstream s;
  s << r.origin.x << ',' << r.origin.y << ' ' << r.size.width << 'x' << r.size.height;
  return s.str();
}

// `inner` lies in `outer`, give or take `slack` on each side.
inline bool inside(const graphene_rect_t& inner, const graphene_rect_t& outer, float slack) {
  return inner.origin.x >= outer.origin.x - slack && inner.origin.y >= outer.origin.y - slack &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width + slack &&
         inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height + slack;
}

// They share more than a pixel each way.
inline bool overlap(const graphene_rect_t& a, const graphene_rect_t& b) {
  const float w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
  const float h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
  return w > 1 && h > 1;
}

inline std::string name_of(const PlacedView& v) { return '"' + (v.text.empty() ? v.label : v.text) + '"'; }

}  // namespace layout_checks_detail

// The shown views of the part of `window` below `root` (`root` included).
inline std::vector<PlacedView> placed_views(GtkWindow* window, GtkWidget* root) {
  std::vector<PlacedView> out;
  std::vector<GtkWidget*> around;
  layout_checks_detail::collect(root, GTK_WIDGET(window), around, out);
  return out;
}

// The smallest framework view around the view showing `a` that also holds
// the one showing `b` (texts, or labels when no view shows that text).
inline GtkWidget* part_holding(GtkWindow* window, const std::string& a, const std::string& b) {
  const std::vector<PlacedView> all = placed_views(window, GTK_WIDGET(window));
  auto find = [&](const std::string& what) -> const PlacedView* {
    for (const PlacedView& v : all) {
      if (v.text == what) return &v;
    }
    for (const PlacedView& v : all) {
      if (v.label == what) return &v;
    }
    return nullptr;
  };
  const PlacedView* first = find(a);
  const PlacedView* second = find(b);
  if (!first || !second) return nullptr;
  for (auto at = first->ancestors.rbegin(); at != first->ancestors.rend(); ++at) {
    if (std::ranges::find(second->ancestors, *at) != second->ancestors.end()) return *at;
  }
  return nullptr;
}

// What does not fit in the part below `root`, one line each; empty when
// everything does.
inline std::vector<std::string> layout_faults(GtkWindow* window, GtkWidget* root) {
  using namespace layout_checks_detail;
  std::vector<std::string> faults;
  if (!root) return {"the part is not shown"};
  const std::vector<PlacedView> views = placed_views(window, root);
  const graphene_rect_t window_box = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(GTK_WIDGET(window))),
                                                        static_cast<float>(gtk_widget_get_height(GTK_WIDGET(window))));
  auto frame_of = [&](GtkWidget* w) -> const graphene_rect_t* {
    for (const PlacedView& v : views) {
      if (v.widget == w) return &v.frame;
    }
    return nullptr;
  };
  // Text and the labelled controls without text (an icon button): what must not overlap.
  std::vector<const PlacedView*> shown;
  for (const PlacedView& v : views) {
    const bool text = v.lines.has_value() && !v.text.empty();
    const bool control = !text && !v.label.empty() && !v.has_text_inside && v.frame.size.width > 0;
    if (text || control) shown.push_back(&v);
    if (!text && !v.lines) continue;
    if (text && !inside(*v.lines, v.frame, 1)) {
      faults.push_back(name_of(v) + " is drawn at " + rect_text(*v.lines) + ", outside its box " + rect_text(v.frame));
    }
    if (!inside(v.frame, window_box, 0.5f)) {
      faults.push_back(name_of(v) + " at " + rect_text(v.frame) + " leaves the window");
    }
    for (GtkWidget* a : v.ancestors) {
      const graphene_rect_t* outer = frame_of(a);
      if (outer && !inside(v.frame, *outer, 1)) {
        faults.push_back(name_of(v) + " at " + rect_text(v.frame) + " leaves a view around it at " + rect_text(*outer));
        break;
      }
    }
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const PlacedView& a = *shown[i];
      const PlacedView& b = *shown[j];
      if (std::ranges::find(b.ancestors, a.widget) != b.ancestors.end()) continue;
      const graphene_rect_t ra = a.lines && !a.text.empty() ? *a.lines : a.frame;
      const graphene_rect_t rb = b.lines && !b.text.empty() ? *b.lines : b.frame;
      if (overlap(ra, rb)) {
        faults.push_back(name_of(a) + " at " + rect_text(ra) + " overlaps " + name_of(b) + " at " + rect_text(rb));
      }
    }
  }
  return faults;
}

// The text fields of the part: each one's text widget lies in its content
// box (its box less its border and the field look's 8 px left and 3 px
// right padding) and, while it does not have the focus, shows the start of
// its text.
inline std::vector<std::string> text_field_faults(GtkWindow* window, GtkWidget* root) {
  using namespace layout_checks_detail;
  std::vector<std::string> faults;
  for (const PlacedView& v : placed_views(window, root)) {
    GtkWidget* text = vyx::host::text_field_widget(VYX_VIEW(v.widget));
    if (!text || !GTK_IS_TEXT(text) || !gtk_widget_get_mapped(text)) continue;
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(text, GTK_WIDGET(window), &bounds)) continue;
    vyx::EdgeInsets border;
    {
      auto state = vyx::host::view_state(VYX_VIEW(v.widget));
      border = state->style->border_width;
    }
    const graphene_rect_t content =
        GRAPHENE_RECT_INIT(v.frame.origin.x + border.left + 8, v.frame.origin.y + border.top,
                           v.frame.size.width - border.left - border.right - 11,
                           v.frame.size.height - border.top - border.bottom);
    const std::string shows = vyx::host::text_field_text(VYX_VIEW(v.widget));
    if (!inside(bounds, content, 0.5f)) {
      faults.push_back("the text of field \"" + v.label + "\" lies at " + rect_text(bounds) + ", outside " +
                       rect_text(content));
    }
    int offset = 0;
    g_object_get(text, "scroll-offset", &offset, nullptr);
    if (!gtk_widget_has_focus(text) && offset > 0) {
      faults.push_back("field \"" + v.label + "\" without the focus shows \"" + shows + "\" from " +
                       std::to_string(offset) + " px in");
    }
  }
  return faults;
}

inline std::string lines_of(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& f : faults) out += f + "\n";
  return out;
}

}  // namespace corvanta::app::native::testing
