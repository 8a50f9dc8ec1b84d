/*
 * Splits the main header into a rule and its application: header_state turns page, panel and mesh
 * selection into plain values without touching a widget, and apply_header_state writes those to
 * the bar. The bar remembers its settings mode, which decides whether the buttons at the end are
 * shown. build_header_bar comes first, then add_header_button for further buttons.
 */
#include "src/app/native/header_bar.hpp"

#include "src/app/native/chrome.hpp"
#include "src/app/native/window_css.hpp"

namespace corvanta::app::native {

namespace {

constexpr uint8_t kSettingsPage = 1;
constexpr uint8_t kPageWithWayBack = 2;
constexpr int kButtonTopMargin = 4;
constexpr int kMeshWidthChars = 20;

// A selection that is not in the list falls back to the first mesh, as does no selection. An empty
// list gives empty text, which hides the label.
std::string selected_display_name(const std::vector<workflow::MeshRow>& meshes,
                                  const std::optional<std::string>& selected) {
  if (meshes.empty()) return {};
  if (selected) {
    for (const workflow::MeshRow& mesh : meshes) {
      if (mesh.instance == *selected) return mesh.display_name;
    }
  }
  return meshes.front().display_name;
}

void on_header_realize(GtkWidget* header, gpointer) { apply_window_theme_classes(header); }

}  // namespace

// The panel's detail wins over its caption, and the caption over the page. An early return keeps
// the defaults for the rest, so a detail leaves the title empty and both panel cases hide the back
// button.
HeaderState header_state(uint8_t page, const std::optional<HeaderPanel>& panel,
                         const std::vector<workflow::MeshRow>& meshes, const std::optional<std::string>& selected) {
  HeaderState state;
  const bool settings_view = page == kSettingsPage;
  // This tests the outer optional: a detail without a caption still takes over, with empty mesh
  // text.
  if (panel && panel->detail) {
    state.mesh_text = panel->detail->value_or("");
    state.settings_mode = true;
    return state;
  }
  const std::optional<std::string> caption = panel ? panel->caption : std::nullopt;
  state.title = settings_view && !caption ? kSettingsTitle : kAppTitle;
  if (caption) {
    state.mesh_text = *caption;
    state.settings_mode = true;
    return state;
  }
  state.back_visible = settings_view || (page == kPageWithWayBack && !meshes.empty());
  if (settings_view) state.mesh_text = selected_display_name(meshes, selected);
  state.settings_mode = settings_view;
  return state;
}

MainHeaderBar build_header_bar() {
  ensure_window_css();
  MainHeaderBar bar;
  GtkWidget* header = gtk_header_bar_new();
  // Sinks the floating reference so that the bar owns the header; the plain pointers below are
  // children the header keeps alive.
  bar.header.reset(GTK_WIDGET(g_object_ref_sink(header)));
  gtk_widget_add_css_class(header, kHeaderClass);
  // An empty layout leaves out GTK's own window buttons, since drawn ones are packed below.
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":");
  g_signal_connect(header, "realize", G_CALLBACK(on_header_realize), nullptr);

  bar.title = gtk_label_new(kAppTitle);
  gtk_widget_add_css_class(bar.title, kTitleClass);
  gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), bar.title);

  bar.back = drawn_button(draw_back_chevron, nullptr, kButtonTopMargin, "Back");
  gtk_widget_add_css_class(bar.back, kBackClass);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), bar.back);

  // Packed at the end, each new one to the left of the last.
  for (WindowControl kind : {WindowControl::Close, WindowControl::Minimize}) {
    GtkWidget* control = window_control_button(static_cast<uint8_t>(kind), kButtonTopMargin);
    gtk_widget_add_css_class(control, kBackClass);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), control);
    bar.end_buttons.push_back(control);
  }

  bar.mesh = gtk_label_new("");
  gtk_widget_add_css_class(bar.mesh, kMeshClass);
  gtk_label_set_ellipsize(GTK_LABEL(bar.mesh), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(bar.mesh), kMeshWidthChars);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), bar.mesh);
  gtk_widget_set_visible(bar.mesh, FALSE);
  return bar;
}

// Visibility is set here because apply_header_state leaves the end buttons alone while the mode is
// unchanged. Packed after the mesh label, the button lands to its left.
void add_header_button(MainHeaderBar& bar, GtkWidget* button) {
  gtk_widget_set_visible(button, !bar.settings_mode);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar.header.get()), button);
  bar.end_buttons.push_back(button);
}

void apply_header_state(MainHeaderBar& bar, const HeaderState& state) {
  gtk_label_set_text(GTK_LABEL(bar.title), state.title.c_str());
  gtk_widget_set_visible(bar.back, state.back_visible);
  gtk_label_set_text(GTK_LABEL(bar.mesh), state.mesh_text.c_str());
  gtk_widget_set_visible(bar.mesh, !state.mesh_text.empty());
  if (state.settings_mode == bar.settings_mode) return;
  bar.settings_mode = state.settings_mode;
  if (bar.settings_mode) {
    gtk_widget_add_css_class(bar.header.get(), kSettingsClass);
  } else {
    gtk_widget_remove_css_class(bar.header.get(), kSettingsClass);
  }
  for (GtkWidget* button : bar.end_buttons) gtk_widget_set_visible(button, !bar.settings_mode);
}

}  // namespace corvanta::app::native
