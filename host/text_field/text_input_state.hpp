#pragma once
// The state of one text field, shared by the field's setup (text_input.cpp)
// and its event handlers (text_input_events.cpp). Private to those two.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/gtk/glib_box.hpp"
#include "host/text_field/text_input.hpp"
#include "host/view/view_state.hpp"
#include "common/glib/glib_ptr.hpp"

namespace vyx::host {

class Surface;

struct TextFieldState {
  GtkWidget* placeholder = nullptr;  // owned reference
  corvanta::glib::ObjectPtr<GtkCssProvider> rules{gtk_css_provider_new()};
  corvanta::glib::ObjectPtr<GtkCssProvider> text_color{gtk_css_provider_new()};
  GtkWidget* scroller = nullptr;  // owned reference, multi-line only
  GtkWidget* text = nullptr;      // owned reference
  GtkWidget* box = nullptr;       // owned reference, the text box around a single-line text that is not secret
  GtkEventController* keys = nullptr;  // owned by the text widget
  std::string loaded_css;
  OptionalColor applied_text_color;
  TextFieldProps props;
  std::optional<std::string> preedit;
  std::optional<std::pair<std::string, uint32_t>> pending;
  std::weak_ptr<Surface> surface;
  VyxView* view = nullptr;
  uint32_t count = 0;
  std::optional<Rect> frame_override;
  std::pair<uint32_t, uint32_t> reported_selection{0, 0};  // UTF-16 code units
  Rect reported_caret;
  GtkWidget* watched_root = nullptr;  // weak pointer
  gulong root_handler = 0;
  gulong autofocus_handler = 0;  // on the text widget, until it maps
  bool focused = false;
  bool key_recorded = false;
  unsigned key = 0;
  unsigned modifiers = 0;
  bool change_pending = false;
  bool reinsert = false;
  bool pasting = false;
  bool programmatic = false;
  bool autofocus_done = false;

  ~TextFieldState() {
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    if (watched_root) {
      g_signal_handler_disconnect(watched_root, root_handler);
      g_object_remove_weak_pointer(G_OBJECT(watched_root), reinterpret_cast<gpointer*>(&watched_root));
    }
    // The widgets may outlive this state inside their view.
    disconnect_widgets();
    for (GtkWidget* w : {placeholder, scroller, box, text}) {
      if (w) g_object_unref(w);
    }
  }
  void disconnect_widgets() {
    if (!text) return;
    g_signal_handlers_disconnect_by_data(text, this);
    if (keys) g_signal_handlers_disconnect_by_data(keys, this);
    if (GTK_IS_TEXT_VIEW(text)) g_signal_handlers_disconnect_by_data(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)), this);
    if (scroller) {
      g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)), this);
    }
  }
  GtkWidget* outer() const { return scroller ? scroller : box ? box : text; }
};

namespace text_field_internal {

inline constexpr uint32_t kChangeTextEvent = 9;

std::shared_ptr<TextFieldState> field_of(VyxView* view);

// Runs `fn(state)` from an idle callback that holds the field.
template <typename Fn>
void on_idle(TextFieldState& f, Fn fn) {
  std::shared_ptr<TextFieldState> strong = field_of(f.view);
  if (!strong) return;
  struct Job {
    std::shared_ptr<TextFieldState> field;
    Fn fn;
  };
  idle_boxed(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto& job = unbox<Job>(data);
        if (job.field->view) job.fn(*job.field);  // nothing once the view is gone
        return G_SOURCE_REMOVE;
      },
      Job{std::move(strong), std::move(fn)});
}

// Sends an event the view listens to; onChangeText always goes.
void emit_field_event(TextFieldState& f, uint32_t kind, vyx::Value value);
std::string current_text(const TextFieldState& f);
void update_placeholder(TextFieldState& f);
// Sets the text as the host's own change (no report), keeping the caret
// where it can.
void replace_field_text(TextFieldState& f, const std::string& text);

// Event side.
void connect_text_field_signals(TextFieldState& f);
void text_input_changed(TextFieldState& f);
void report_selection(TextFieldState& f);
void report_caret(TextFieldState& f);
void report_caret_after_layout(TextFieldState& f);
void report_scroll_metrics(TextFieldState& f);

}  // namespace text_field_internal
}  // namespace vyx::host
