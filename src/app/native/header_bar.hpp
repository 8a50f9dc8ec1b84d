#pragma once
// The main window's header bar: title, back button, mesh label and the
// buttons at its end, and what a rendered projection makes of them.

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/glib_ptr.hpp"
#include "src/app/workflow/mesh_row.hpp"

namespace corvanta::app::native {

inline constexpr const char* kAppTitle = "Corvanta";
inline constexpr const char* kSettingsTitle = "Settings";

// A panel over the page; a present detail replaces the title.
struct HeaderPanel {
  std::optional<std::string> caption;
  std::optional<std::optional<std::string>> detail;  // present: the detail's caption, if any
};

struct HeaderState {
  std::string title;
  bool back_visible = false;
  std::string mesh_text;
  bool settings_mode = false;
  friend bool operator==(const HeaderState&, const HeaderState&) = default;
};

// `page` is the view mode: 1 the settings view, 2 a view with a way back.
HeaderState header_state(uint8_t page, const std::optional<HeaderPanel>& panel,
                         const std::vector<workflow::MeshRow>& meshes, const std::optional<std::string>& selected);

struct MainHeaderBar {
  glib::ObjectPtr<GtkWidget> header;
  GtkWidget* title = nullptr;  // the rest are held by the header bar
  GtkWidget* back = nullptr;
  GtkWidget* mesh = nullptr;
  std::vector<GtkWidget*> end_buttons;
  bool settings_mode = false;
};

MainHeaderBar build_header_bar();
// Packs a button at the end; hidden while the header bar is in settings mode.
void add_header_button(MainHeaderBar& bar, GtkWidget* button);
void apply_header_state(MainHeaderBar& bar, const HeaderState& state);

}  // namespace corvanta::app::native
