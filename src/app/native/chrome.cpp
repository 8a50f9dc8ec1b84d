/*
 * Builds buttons whose glyphs are drawn with cairo, and keeps two things in step across a window:
 * the dark class and keyboard focus. The dark class is set on a header bar and copied from there
 * to its root window. Tab walks the header's buttons and passes to the page's key focus when they
 * run out; the way back is a queued call. That call looks for the header registered on its own
 * thread, so registration belongs on the thread that runs the GTK main context.
 */
#include "src/app/native/chrome.hpp"

#include <vector>

#include "host/gtk/gtk_compat.hpp"
#include "host/system/system_display.hpp"
#include "host/gtk/weak_widget.hpp"
#include "src/app/key_focus/key_focus.hpp"
#include "src/app/native/window_css.hpp"

namespace corvanta::app::native {

namespace {

constexpr int kGlyphSize = 13;
constexpr int kMenuTopMargin = 4;
constexpr guint kTabKey = 0xFF09;
constexpr guint kLeftTabKey = 0xFE20;
constexpr int kCarrierLevels = 4;

// Uses the area's CSS colour as the cairo source, so the glyphs follow the style classes and carry
// no colour of their own. The same source serves a later fill.
void begin_stroke(GtkDrawingArea* area, cairo_t* cr, double width) {
  GdkRGBA color = vyx::host::compat::widget_color(GTK_WIDGET(area));
  gdk_cairo_set_source_rgba(cr, &color);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, width);
}

// The button finds its window through its root at click time, so it can be made before it is
// placed; outside a window a click does nothing.
void on_window_control_clicked(GtkButton* button, gpointer data) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(button));
  if (!root || !GTK_IS_WINDOW(root)) return;
  GtkWindow* window = GTK_WINDOW(root);
  switch (static_cast<WindowControl>(GPOINTER_TO_UINT(data))) {
    case WindowControl::Minimize:
      gtk_window_minimize(window);
      break;
    case WindowControl::Maximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      break;
    // Close and unknown kinds share this branch, as they do in window_control_label and
    // draw_window_control, so a button's label, glyph and action agree.
    default:
      gtk_window_close(window);
      break;
  }
}

void on_dialog_header_realize(GtkWidget* header, gpointer) { apply_window_theme_classes(header); }

// One weak slot per thread: a header destroyed later reads back as null instead of dangling, and
// another thread sees its own slot.
vyx::host::WeakWidget& registered_header() {
  thread_local vyx::host::WeakWidget header;
  return header;
}

GtkDirectionType tab_direction(uint8_t direction) {
  return direction == 1 ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD;
}

}  // namespace

GtkWidget* drawn_button(GtkDrawingAreaDrawFunc draw, gpointer data, int top_margin, const char* label) {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), kGlyphSize);
  gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), kGlyphSize);
  gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(area, top_margin);
  // No destroy function is passed, so `data` must be a value packed in the pointer or something
  // that outlives the area.
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw, data, nullptr);
  GtkWidget* button = gtk_button_new();
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_button_set_child(GTK_BUTTON(button), area);
  gtk_widget_set_tooltip_text(button, label);
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
  return button;
}

const char* window_control_label(uint8_t kind) {
  switch (static_cast<WindowControl>(kind)) {
    case WindowControl::Minimize:
      return "Minimize";
    case WindowControl::Maximize:
      return "Maximize";
    default:
      return "Close";
  }
}

void draw_window_control(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data) {
  const auto kind = static_cast<WindowControl>(GPOINTER_TO_UINT(data));
  const double cx = width / 2.0;
  const double cy = height / 2.0;
  begin_stroke(area, cr, kind == WindowControl::Minimize ? 1.1 : kind == WindowControl::Maximize ? 1.2 : 1.3);
  if (kind == WindowControl::Minimize) {
    cairo_move_to(cr, cx - 4, cy);
    cairo_line_to(cr, cx + 4, cy);
  } else if (kind == WindowControl::Maximize) {
    cairo_rectangle(cr, cx - 3.5, cy - 3.5, 7, 7);
  } else {
    cairo_move_to(cr, cx - 3.5, cy - 3.5);
    cairo_line_to(cr, cx + 3.5, cy + 3.5);
    cairo_move_to(cr, cx + 3.5, cy - 3.5);
    cairo_line_to(cr, cx - 3.5, cy + 3.5);
  }
  cairo_stroke(cr);
}

// Centres a 7 x 10 box. In a 13 x 13 area ox is 3 and oy is 1.5, so the stroke runs from (9, 2) to
// the tip at (4, 6.5) and on to (9, 11).
void draw_back_chevron(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer) {
  const double ox = (width - 7) / 2.0;
  const double oy = (height - 10) / 2.0;
  begin_stroke(area, cr, 1.7);
  cairo_move_to(cr, ox + 6, oy + 0.5);
  cairo_line_to(cr, ox + 1, oy + 5);
  cairo_line_to(cr, ox + 6, oy + 9.5);
  cairo_stroke(cr);
}

void draw_menu_dots(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer) {
  const double cx = width / 2.0;
  const double cy = height / 2.0;
  begin_stroke(area, cr, 1);
  for (double dx : {-4.5, 0.0, 4.5}) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx + dx, cy, 1.3, 0, 2 * G_PI);
    cairo_fill(cr);
  }
}

GtkWidget* window_control_button(uint8_t kind, int top_margin) {
  GtkWidget* button =
      drawn_button(draw_window_control, GUINT_TO_POINTER(kind), top_margin, window_control_label(kind));
  gtk_widget_add_css_class(button, kWindowControlClass);
  g_signal_connect(button, "clicked", G_CALLBACK(on_window_control_clicked), GUINT_TO_POINTER(kind));
  return button;
}

GtkWidget* menu_button(const char* tooltip) {
  GtkWidget* button = drawn_button(draw_menu_dots, nullptr, kMenuTopMargin, tooltip);
  gtk_widget_add_css_class(button, kBackClass);
  return button;
}

GtkWidget* build_dialog_header(const char* title, bool dark) {
  ensure_window_css();
  GtkWidget* header = gtk_header_bar_new();
  gtk_widget_add_css_class(header, kHeaderClass);
  if (dark) gtk_widget_add_css_class(header, kDarkClass);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":close");
  GtkWidget* label = gtk_label_new(title);
  gtk_widget_add_css_class(label, kTitleClass);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), label);
  // The header has no root window yet. By the time it is realized it has one, and the handler
  // copies the dark class there.
  g_signal_connect(header, "realize", G_CALLBACK(on_dialog_header_realize), nullptr);
  return header;
}

void apply_window_theme_classes(GtkWidget* widget) {
  GtkRoot* root = gtk_widget_get_root(widget);
  if (!root || !GTK_IS_WINDOW(root)) return;
  GtkWidget* window = GTK_WIDGET(root);
  gtk_widget_add_css_class(window, kWindowClass);
  if (gtk_widget_has_css_class(widget, kDarkClass)) {
    gtk_widget_add_css_class(window, kDarkClass);
  } else {
    gtk_widget_remove_css_class(window, kDarkClass);
  }
}

void apply_window_dark_class(GtkWidget* header, bool dark) {
  if (dark) {
    gtk_widget_add_css_class(header, kDarkClass);
  } else {
    gtk_widget_remove_css_class(header, kDarkClass);
  }
  apply_window_theme_classes(header);
}

// The start widget is the first level, so its great-grandchildren are the last ones looked at. The
// nearest level wins, and within a level the first in child order.
GtkWidget* find_theme_carrier(GtkWidget* start) {
  std::vector<GtkWidget*> level{start};
  for (int depth = 0; depth < kCarrierLevels && !level.empty(); ++depth) {
    std::vector<GtkWidget*> next;
    for (GtkWidget* widget : level) {
      if (gtk_widget_has_css_class(widget, vyx::host::kDarkClass) ||
          gtk_widget_has_css_class(widget, vyx::host::kLightClass)) {
        // The caller owns this reference; is_dark_theme drops it once the class is read.
        return GTK_WIDGET(g_object_ref(widget));
      }
      for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  return nullptr;
}

// Without a carrier the result is none rather than light, so a caller can tell an unknown theme
// from a light one.
std::optional<bool> is_dark_theme(GtkWidget* start) {
  GtkWidget* carrier = find_theme_carrier(start);
  if (!carrier) return std::nullopt;
  const bool dark = gtk_widget_has_css_class(carrier, vyx::host::kDarkClass);
  g_object_unref(carrier);
  return dark;
}

void register_header_bar(GtkWidget* header) { registered_header().set(header); }

// When the header is gone, or has nothing to focus that way, the page is asked instead, in the
// same direction.
void focus_header_bar(uint8_t direction) {
  glib::ObjectPtr<GtkWidget> header = registered_header().get();
  if (header && gtk_widget_child_focus(header.get(), tab_direction(direction))) {
    GtkRoot* root = gtk_widget_get_root(header.get());
    // Focus moved from code may not show its outline, so it is turned on for the keyboard user.
    if (root && GTK_IS_WINDOW(root)) gtk_window_set_focus_visible(GTK_WINDOW(root), TRUE);
    return;
  }
  key_focus::request_view_focus(direction);
}

void post_header_focus(uint8_t direction) {
  // Always queued, even on the main thread: the key focus that calls this is
  // still in the middle of its move.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) {
        focus_header_bar(static_cast<uint8_t>(GPOINTER_TO_UINT(data)));
        return G_SOURCE_REMOVE;
      },
      GUINT_TO_POINTER(direction), nullptr);
}

// Returns FALSE to leave the key to GTK: for other keys, and while there are no focus items to
// hand over to. Shift+Tab can arrive as a key of its own or as Tab with the shift modifier; both
// give direction 1.
gboolean header_bar_tab_key(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state, gpointer) {
  if (keyval != kTabKey && keyval != kLeftTabKey) return FALSE;
  if (!key_focus::focus_items_present()) return FALSE;
  const uint8_t direction = (keyval == kLeftTabKey || (state & GDK_SHIFT_MASK)) ? 1 : 0;
  GtkWidget* header = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  if (!gtk_widget_child_focus(header, tab_direction(direction))) {
    GtkRoot* root = gtk_widget_get_root(header);
    // Past the last button the window's focus is cleared first, so that no header button keeps it
    // when the page takes over.
    if (root && GTK_IS_WINDOW(root)) gtk_window_set_focus(GTK_WINDOW(root), nullptr);
    key_focus::request_view_focus(direction);
  }
  return TRUE;
}

}  // namespace corvanta::app::native
