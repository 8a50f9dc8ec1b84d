#pragma once
// The viewer window's status card: the card record turned into widgets in
// the window's dimmed card layer (a spinner or a coloured symbol, the title,
// the message, detail rows and action buttons). It is rebuilt only when the
// record changed, so the window's 33 ms refresh costs one comparison while
// nothing happens.
//
// GTK main thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/core/status_card.hpp"

namespace corvanta::app::native {

inline constexpr int kCardLabelChars = 52;
inline constexpr int kCardTitleChars = 40;
inline constexpr int kCardContentWidth = 468;

// "teal", "amber" or "red", with the stroke colour of its symbol.
const char* card_tone_class(uint8_t tone);
std::string card_tone_colour(uint8_t tone);

// The symbol's SVG document: 48 x 48 pixels over a 24 x 24 view box, stroked
// in `colour`; a name without a shape of its own draws the warning triangle.
std::string card_icon_svg(std::string_view name, std::string_view colour);
// The detail rows' warning mark.
std::string card_row_mark_svg();
// None when the document cannot be decoded.
GdkTexture* decode_card_svg(const std::string& svg);

GtkWidget* card_label(const std::string& text, const char* css_class);
// The symbol box of `tone` holding the decoded `svg`, empty when it cannot
// be decoded.
GtkWidget* card_symbol_box(const std::string& svg, uint8_t tone);

class ViewerStatusCard {
 public:
  // `on_action` runs with a button's action code; it must hold the window weakly.
  // The layer stays hidden until a card is drawn.
  ViewerStatusCard(GtkWidget* layer, std::function<void(uint8_t)> on_action);

  // Draws `card` unless it is the one shown; answers whether it rebuilt.
  bool show(const std::optional<desktop::StatusCard>& card);
  // Rebuilds the layer from `card`, whatever is shown.
  void render(const std::optional<desktop::StatusCard>& card);

  const std::optional<desktop::StatusCard>& shown() const { return shown_; }
  GtkWidget* card_box() const { return card_box_; }
  GtkWidget* symbol_box() const { return symbol_box_; }

 private:
  GtkWidget* layer_;  // owned by the window
  std::function<void(uint8_t)> on_action_;
  std::optional<desktop::StatusCard> shown_;
  GtkWidget* card_box_ = nullptr;    // inside the layer, while a card is shown
  GtkWidget* symbol_box_ = nullptr;  // inside the card box, for a symbol head
};

}  // namespace corvanta::app::native
