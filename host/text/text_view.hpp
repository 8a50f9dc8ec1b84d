#pragma once
// The text a view shows and the selection machinery of text views that are
// selectable on their own: click, shift-click, double and triple click,
// drags, Ctrl+A, Ctrl+C, Escape, PRIMARY on drag end, and clearing when
// focus or a press goes elsewhere.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/gtk/gtk_ptr.hpp"
#include "host/view/view_state.hpp"
#include "host/gtk/weak_widget.hpp"

typedef struct _VyxView VyxView;
typedef struct _GtkGesture GtkGesture;
typedef struct _GtkEventController GtkEventController;

namespace vyx::host {

// The text node the painter built for the current text (set once per text)
// and the highlight rectangles it reuses.
struct TextLayoutCache {
  std::optional<RenderNodePtr> node;
  std::vector<Rect> scratch;
};

// The part of a view's text that belongs to a selection spread over views.
struct TextHighlightState {
  bool active = false;
  uint32_t from = 0;
  uint32_t to = 0;
};

enum class TextGranularity : uint8_t { Character = 0, Word = 1, Paragraph = 2 };

struct TextSelectionState {
  // Owned by the view widget while the state lives.
  GtkGesture* click = nullptr;
  GtkGesture* drag = nullptr;
  GtkEventController* key = nullptr;
  GtkEventController* focus = nullptr;
  std::pair<uint32_t, uint32_t> anchor{0, 0};
  // On the window root while a selection exists.
  WeakWidget watcher_root;
  GtkEventController* root_watcher = nullptr;
  bool has_selection = false;
  std::pair<uint32_t, uint32_t> selection{0, 0};
  TextGranularity granularity = TextGranularity::Character;
  bool dragging = false;
  bool interactive_press = false;
};

void set_view_text(VyxView* view, const std::shared_ptr<const TextContent>& content,
                   const std::shared_ptr<const PositionedText>& layout, const TextOrigin& origin);
// Sets or (for none or an empty range) clears the selection of a selectable
// text view.
void set_view_text_selection(VyxView* view, std::optional<std::pair<uint32_t, uint32_t>> range);

void press_text_selection(VyxView* view, int clicks, unsigned modifiers, float x, float y);
// `dx`, `dy`: the drag so far; `x`, `y`: where it started.
void extend_text_selection(VyxView* view, float dx, float dy, float x, float y);
void end_text_selection_drag(VyxView* view);
bool text_selection_key_pressed(VyxView* view, unsigned keyval, unsigned keycode, unsigned modifiers);
void copy_selected_text(VyxView* view);
std::optional<std::string> view_selected_text(VyxView* view);

// The word (1) or paragraph (2) around a UTF-16 offset.
std::pair<uint32_t, uint32_t> text_unit_range(std::string_view text, uint32_t offset, TextGranularity granularity);
// 0 white space, 1 word, 2 ideograph or syllable (a run is one unit), 3 other.
int word_char_class(uint32_t c);
bool is_touch_event(GtkEventController* controller);

}  // namespace vyx::host
