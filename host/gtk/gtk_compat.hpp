#pragma once
// The calls the host needs that the installed GTK (4.8) lacks, each with one
// route: the newer call where GTK has it, the older equivalent otherwise.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyx/protocol/expected.hpp"

namespace vyx::host::compat {

// Scale of a surface and of a monitor; whole numbers before GTK has
// fractional scales.
double surface_scale(GdkSurface* surface);
double monitor_scale(GdkMonitor* monitor);

// Loads a style sheet from text.
void load_css(GtkCssProvider* provider, std::string_view css);

// The widget's current CSS foreground colour.
GdkRGBA widget_color(GtkWidget* widget);

// Pixels of a texture, premultiplied, in R, G, B, A byte order, rows packed.
std::vector<uint8_t> texture_rgba_premultiplied(GdkTexture* texture);

enum class LineKind : uint8_t { Solid = 0, Dashed = 1, Dotted = 2, Wavy = 3 };

struct StrokeStyle {
  LineKind kind = LineKind::Solid;
  float width = 1;
  GdkRGBA color{0, 0, 0, 1};
};

// Cairo outlines: a rounded rectangle (radii clockwise from the top left)
// and a straight line. Strokes are centred on the outline.
void path_rounded_rect(cairo_t* cr, const graphene_rect_t& rect, const float radii[4]);
void stroke_current_path(cairo_t* cr, const StrokeStyle& style);
void stroke_line(cairo_t* cr, const graphene_point_t& from, const graphene_point_t& to, const StrokeStyle& style);

// Appends one node stroking a rounded rectangle; its bounds are the
// rectangle grown by half the line width.
void append_rounded_rect_stroke(GtkSnapshot* snapshot, const graphene_rect_t& rect, const float radii[4],
                                const StrokeStyle& style);
// Appends one node stroking a line; a wavy line swings to either side by its
// width (at least 1 px).
void append_line_stroke(GtkSnapshot* snapshot, const graphene_point_t& from, const graphene_point_t& to,
                        const StrokeStyle& style);

// A stroke with its own dash pattern (empty: solid) and cap.
struct PathStroke {
  float width = 1;
  GdkRGBA color{0, 0, 0, 1};
  std::vector<double> dashes;
  bool round_caps = false;
};
// Appends one node stroking the path that `trace` builds (on an empty cairo
// path) inside `bounds`.
void append_path_stroke(GtkSnapshot* snapshot, const graphene_rect_t& bounds,
                        const std::function<void(cairo_t*)>& trace, const PathStroke& stroke);

enum class Side : uint8_t { Top = 0, Right = 1, Bottom = 2, Left = 3 };
// Clips to the trapezoid of one side of a border: between the outer edge of
// `rect` and the inner edge moved in by the border widths (top, right,
// bottom, left), with mitred corners.
void clip_to_side(cairo_t* cr, const graphene_rect_t& rect, const float widths[4], Side side);

// Everything drawn until the matching gtk_snapshot_pop keeps its alpha
// (times the tint's) and takes the tint's colour.
void push_tint(GtkSnapshot* snapshot, const GdkRGBA& tint);

// Opens a URI with the desktop's handler; `done` gets an empty text on
// success, else the error.
void open_uri(GtkWindow* parent, const std::string& uri, std::function<void(std::string error)> done);

enum class FileChoice : uint8_t { Open = 0, Save = 1, Folder = 2 };
// Asks for a file or folder; `done` gets the path, or none for any answer but
// accept.
void choose_file(GtkWindow* parent, const std::string& title, FileChoice kind,
                 std::function<void(std::optional<std::string> path)> done);

struct FileDialogFilter {
  std::optional<std::string> name;
  std::vector<std::string> suffixes;
};
struct FileDialogOptions {
  FileChoice kind = FileChoice::Open;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> accept_label;
  // The first one is chosen at the start.
  std::vector<FileDialogFilter> filters;
  std::optional<std::string> initial_folder;
  std::optional<std::string> initial_name;
};
// The chosen local paths in the dialog's order (files without one left
// out); empty for any answer but accept. An error message when the dialog
// cannot be set up as asked.
using FileDialogResult = Expected<std::vector<std::string>, std::string>;
// A modal dialog over `parent` (may be null).
void run_file_dialog(GtkWindow* parent, const FileDialogOptions& options, std::function<void(FileDialogResult)> done);

enum class AnnouncePriority : uint8_t { Low = 0, Medium = 1, High = 2 };
// Announces a text to assistive technologies where GTK can.
void announce(GtkWidget* widget, std::string_view text, AnnouncePriority priority = AnnouncePriority::Medium);

}  // namespace vyx::host::compat
