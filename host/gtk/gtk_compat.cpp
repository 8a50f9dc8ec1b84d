/*
 * Gives the host one set of functions over GTK calls that differ between versions, chosen at
 * compile time, along with cairo drawing helpers and dialogs. Drawing goes in two steps: a path is
 * laid down, then stroked in a style, and the append functions do both inside a cairo node of a
 * snapshot. Opening a URI and showing a file dialog finish later, so their callback waits in a
 * heap box that the completion handler takes back and frees.
 */
#include "host/gtk/gtk_compat.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "host/gtk/glib_box.hpp"
#include "host/log.hpp"
#include "common/glib/glib_ptr.hpp"

namespace vyx::host::compat {

double surface_scale(GdkSurface* surface) {
#if GTK_CHECK_VERSION(4, 12, 0)
  return gdk_surface_get_scale(surface);
#else
  return gdk_surface_get_scale_factor(surface);
#endif
}

// As for surfaces, but the fractional call for monitors arrived only in 4.14.
double monitor_scale(GdkMonitor* monitor) {
#if GTK_CHECK_VERSION(4, 14, 0)
  return gdk_monitor_get_scale(monitor);
#else
  return gdk_monitor_get_scale_factor(monitor);
#endif
}

void load_css(GtkCssProvider* provider, std::string_view css) {
#if GTK_CHECK_VERSION(4, 12, 0)
  // The newer call expects a terminated string, which a string_view does not promise, hence the
  // copy. The older one takes a length.
  std::string text(css);
  gtk_css_provider_load_from_string(provider, text.c_str());
#else
  gtk_css_provider_load_from_data(provider, css.data(), static_cast<gssize>(css.size()));
#endif
}

GdkRGBA widget_color(GtkWidget* widget) {
  GdkRGBA color{0, 0, 0, 1};
#if GTK_CHECK_VERSION(4, 10, 0)
  gtk_widget_get_color(widget, &color);
#else
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_style_context_get_color(gtk_widget_get_style_context(widget), &color);
  G_GNUC_END_IGNORE_DEPRECATIONS
#endif
  return color;
}

// Returns tightly packed rows of R, G, B, A bytes, four per pixel, with the colour still
// multiplied by alpha. A texture without width or height gives an empty vector.
std::vector<uint8_t> texture_rgba_premultiplied(GdkTexture* texture) {
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  // Widened before multiplying, so that large textures do not overflow int.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<uint8_t> pixels(stride * static_cast<std::size_t>(height));
  if (pixels.empty()) return pixels;
  // Cairo's ARGB32: premultiplied, one native-endian 32-bit word per pixel.
  std::vector<uint32_t> words(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  gdk_texture_download(texture, reinterpret_cast<guchar*>(words.data()), stride);
  // Shifting whole words gives the same bytes on either endianness. The word 0x80402010 has alpha
  // 0x80 on top and becomes 40 20 10 80.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const uint32_t w = words[i];
    pixels[i * 4 + 0] = static_cast<uint8_t>(w >> 16);
    pixels[i * 4 + 1] = static_cast<uint8_t>(w >> 8);
    pixels[i * 4 + 2] = static_cast<uint8_t>(w);
    pixels[i * 4 + 3] = static_cast<uint8_t>(w >> 24);
  }
  return pixels;
}

// Adds a closed outline to the path without stroking it. The radii run clockwise from the top
// left.
void path_rounded_rect(cairo_t* cr, const graphene_rect_t& r, const float radii[4]) {
  const double x = r.origin.x;
  const double y = r.origin.y;
  const double w = r.size.width;
  const double h = r.size.height;
  // No radius may pass half the shorter side, or neighbouring corners would overlap: in a 100 by
  // 20 rectangle a radius of 30 becomes 10. The size must not be negative, since std::clamp needs
  // its upper bound at or above 0.
  const double limit = std::min(w, h) / 2;
  auto radius = [&](int i) { return std::clamp(static_cast<double>(radii[i]), 0.0, limit); };
  const double tl = radius(0), tr = radius(1), br = radius(2), bl = radius(3);
  // Keeps cairo from drawing a line from an earlier current point to the first arc. The straight
  // edges come from cairo joining each arc to the one before.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - tr, y + tr, tr, -M_PI / 2, 0);
  cairo_arc(cr, x + w - br, y + h - br, br, 0, M_PI / 2);
  cairo_arc(cr, x + bl, y + h - bl, bl, M_PI / 2, M_PI);
  cairo_arc(cr, x + tl, y + tl, tl, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Uses up the current path and leaves width, colour, dash and cap set on the context, so a caller
// that goes on drawing needs its own save and restore.
void stroke_current_path(cairo_t* cr, const StrokeStyle& style) {
  const double width = style.width;
  cairo_set_line_width(cr, width);
  gdk_cairo_set_source_rgba(cr, &style.color);
  switch (style.kind) {
    case LineKind::Dashed: {
      // A width of 2 gives dashes and gaps of 6. The minimum of 1 matters at width 0, because
      // cairo rejects a pattern made only of zeros.
      const double dash[] = {std::max(3 * width, 1.0), std::max(3 * width, 1.0)};
      cairo_set_dash(cr, dash, 2, 0);
      break;
    }
    case LineKind::Dotted: {
      // Zero-length dashes with round caps draw as dots as wide as the line. At width 3 they sit 6
      // apart, centre to centre.
      const double dash[] = {0, std::max(2 * width, 1.0)};
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_dash(cr, dash, 2, 0);
      break;
    }
    case LineKind::Solid:
    // The wave is already in the path that stroke_line builds, so it is stroked like a solid line.
    // A rounded rectangle in this style therefore gets a plain outline.
    case LineKind::Wavy:
      break;
  }
  cairo_stroke(cr);
}

namespace {

// A wave along the x axis from 0 to `length`: half periods of 2 * amplitude,
// each one cubic curve.
void path_wave(cairo_t* cr, double length, double amplitude) {
  // At least 1, so that the loop below moves forward even at amplitude 0.
  const double half = std::max(2 * amplitude, 1.0);
  cairo_move_to(cr, 0, 0);
  double x = 0;
  int sign = -1;
  while (x < length) {
    // The last piece is cut to fit and flattened in proportion. Length 10 at amplitude 2 gives
    // pieces of 4, 4 and 2, the last one half as high.
    const double next = std::min(x + half, length);
    const double span = next - x;
    // A cubic curve with both control points at one height reaches three quarters of it, so the
    // factor 4/3 makes the peak equal the amplitude.
    cairo_curve_to(cr, x + span / 3, sign * amplitude * 4 / 3 * (span / half), x + 2 * span / 3,
                   sign * amplitude * 4 / 3 * (span / half), next, 0);
    x = next;
    sign = -sign;
  }
}

// Shared by stroke_line and append_line_stroke, so that the bounds grow by the same amplitude that
// is drawn. Lines thinner than 1 still get a visible wave.
double wave_amplitude(const StrokeStyle& style) { return std::max(static_cast<double>(style.width), 1.0); }

}  // namespace

void stroke_line(cairo_t* cr, const graphene_point_t& from, const graphene_point_t& to, const StrokeStyle& style) {
  cairo_save(cr);
  if (style.kind == LineKind::Wavy) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    // The origin moves to the start point first and the axes turn second, so the wave can be laid
    // along x whatever the line's direction. In the other order the offset would be rotated as
    // well.
    cairo_translate(cr, from.x, from.y);
    cairo_rotate(cr, std::atan2(dy, dx));
    path_wave(cr, std::hypot(dx, dy), wave_amplitude(style));
  } else {
    cairo_move_to(cr, from.x, from.y);
    cairo_line_to(cr, to.x, to.y);
  }
  stroke_current_path(cr, style);
  // Undoes the rotation as well as the dash, cap and colour set by the stroke.
  cairo_restore(cr);
}

void append_rounded_rect_stroke(GtkSnapshot* snapshot, const graphene_rect_t& rect, const float radii[4],
                                const StrokeStyle& style) {
  graphene_rect_t bounds;
  // A negative inset enlarges the rectangle. Half of the stroke lies outside the outline, so a
  // width of 4 needs 2 more on each side to avoid being cut off.
  graphene_rect_inset_r(&rect, -style.width / 2, -style.width / 2, &bounds);
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
  path_rounded_rect(cr, rect, radii);
  stroke_current_path(cr, style);
  // The context belongs to the caller, and releasing it completes the drawing of the node.
  cairo_destroy(cr);
}

void append_line_stroke(GtkSnapshot* snapshot, const graphene_point_t& from, const graphene_point_t& to,
                        const StrokeStyle& style) {
  float grow = style.width / 2;
  // A wavy line also swings to both sides: width 2 has amplitude 2, so the bounds grow by 1 + 2 =
  // 3.
  if (style.kind == LineKind::Wavy) grow += static_cast<float>(wave_amplitude(style));
  // The minimum and the absolute difference keep the size positive whichever way the line runs. A
  // horizontal line has no height until the bounds grow.
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(std::min(from.x, to.x), std::min(from.y, to.y),
                                              std::abs(to.x - from.x), std::abs(to.y - from.y));
  graphene_rect_inset(&bounds, -grow, -grow);
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
  stroke_line(cr, from, to, style);
  cairo_destroy(cr);
}

// Unlike the other append functions this one does not enlarge the bounds, so they must already
// cover the stroke width and the caps.
void append_path_stroke(GtkSnapshot* snapshot, const graphene_rect_t& bounds,
                        const std::function<void(cairo_t*)>& trace, const PathStroke& stroke) {
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
  cairo_new_path(cr);
  trace(cr);
  cairo_set_line_width(cr, stroke.width);
  gdk_cairo_set_source_rgba(cr, &stroke.color);
  if (stroke.round_caps) cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // An empty list keeps the line solid. Cairo wants lengths that are not negative and not all
  // zero.
  if (!stroke.dashes.empty()) cairo_set_dash(cr, stroke.dashes.data(), static_cast<int>(stroke.dashes.size()), 0);
  cairo_stroke(cr);
  cairo_destroy(cr);
}

// Limits drawing to one border side, as the four-cornered area between outer and inner edge.
// Widths are in the order top, right, bottom, left. With a 100 by 50 rectangle at the origin and
// widths of 10, the top side is (0,0), (100,0), (90,10), (10,10), so neighbouring sides meet on
// the corner diagonals.
void clip_to_side(cairo_t* cr, const graphene_rect_t& r, const float widths[4], Side side) {
  const double x0 = r.origin.x;
  const double y0 = r.origin.y;
  const double x1 = x0 + r.size.width;
  const double y1 = y0 + r.size.height;
  const double ix0 = x0 + widths[3];
  const double iy0 = y0 + widths[0];
  const double ix1 = x1 - widths[1];
  const double iy1 = y1 - widths[2];
  // Has no initial values, so a new Side needs a case that fills all four points.
  double pts[4][2];
  switch (side) {
    case Side::Top: pts[0][0] = x0, pts[0][1] = y0, pts[1][0] = x1, pts[1][1] = y0,
                    pts[2][0] = ix1, pts[2][1] = iy0, pts[3][0] = ix0, pts[3][1] = iy0; break;
    case Side::Right: pts[0][0] = x1, pts[0][1] = y0, pts[1][0] = x1, pts[1][1] = y1,
                      pts[2][0] = ix1, pts[2][1] = iy1, pts[3][0] = ix1, pts[3][1] = iy0; break;
    case Side::Bottom: pts[0][0] = x1, pts[0][1] = y1, pts[1][0] = x0, pts[1][1] = y1,
                       pts[2][0] = ix0, pts[2][1] = iy1, pts[3][0] = ix1, pts[3][1] = iy1; break;
    case Side::Left: pts[0][0] = x0, pts[0][1] = y1, pts[1][0] = x0, pts[1][1] = y0,
                     pts[2][0] = ix0, pts[2][1] = iy0, pts[3][0] = ix0, pts[3][1] = iy1; break;
  }
  cairo_new_path(cr);
  cairo_move_to(cr, pts[0][0], pts[0][1]);
  for (int i = 1; i < 4; ++i) cairo_line_to(cr, pts[i][0], pts[i][1]);
  cairo_close_path(cr);
  // Cairo intersects this with the clip already in force, so drawing several sides on one context
  // needs a save and restore around each.
  cairo_clip(cr);
}

void push_tint(GtkSnapshot* snapshot, const GdkRGBA& tint) {
  // Colour matrices work on unpremultiplied colour: drop the colour, keep
  // alpha scaled by the tint's, and add the tint's colour.
  graphene_matrix_t matrix;
  // Only the alpha entry is set: a pixel with alpha 0.8 under a tint of alpha 0.5 ends at 0.4.
  const float m[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, tint.alpha};
  graphene_matrix_init_from_float(&matrix, m);
  graphene_vec4_t offset;
  // The alpha offset stays 0, or fully transparent pixels would become visible.
  graphene_vec4_init(&offset, tint.red, tint.green, tint.blue, 0);
  // The caller has to add the content to be tinted and then pop the snapshot.
  gtk_snapshot_push_color_matrix(snapshot, &matrix, &offset);
}

namespace {

struct UriRequest {
  std::function<void(std::string)> done;
};

}  // namespace

#if GTK_CHECK_VERSION(4, 10, 0)

// Calls done with an empty string on success and with GTK's error message otherwise.
void open_uri(GtkWindow* parent, const std::string& uri, std::function<void(std::string error)> done) {
  // The local reference ends with this function; the running launch holds its own on the source
  // object.
  corvanta::glib::ObjectPtr<GtkUriLauncher> launcher(gtk_uri_launcher_new(uri.c_str()));
  gpointer request = GBox<UriRequest>::make(UriRequest{std::move(done)});
  gtk_uri_launcher_launch(
      launcher.get(), parent, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Ownership of the box returns here, so the request is freed after done has run.
        auto request = GBox<UriRequest>::take(data);
        GError* error = nullptr;
        gtk_uri_launcher_launch_finish(GTK_URI_LAUNCHER(source), result, &error);
        corvanta::glib::ErrorPtr owned(error);
        request->done(owned ? std::string(owned->message) : std::string());
      },
      request);
}

#else

void open_uri(GtkWindow* parent, const std::string& uri, std::function<void(std::string error)> done) {
  gpointer request = GBox<UriRequest>::make(UriRequest{std::move(done)});
  gtk_show_uri_full(
      parent, uri.c_str(), GDK_CURRENT_TIME, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto request = GBox<UriRequest>::take(data);
        GError* error = nullptr;
        // The source is the parent window, and without a parent it is null, hence the test before
        // the cast.
        gtk_show_uri_full_finish(source ? GTK_WINDOW(source) : nullptr, result, &error);
        corvanta::glib::ErrorPtr owned(error);
        request->done(owned ? std::string(owned->message) : std::string());
      },
      request);
}

#endif

// GtkFileChooserNative is the dialog of every GTK this host supports; newer
// ones only mark it deprecated.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

// Holds the dialog's reference while it is on screen, because GTK does not keep a native dialog
// alive by itself.
struct DialogRequest {
  corvanta::glib::ObjectPtr<GtkFileChooserNative> dialog;
  std::function<void(FileDialogResult)> done;
};

// Files without a local path are left out, so the result can be shorter than the selection, or
// empty.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  corvanta::glib::ObjectPtr<GListModel> files(gtk_file_chooser_get_files(chooser));
  const guint n = files ? g_list_model_get_n_items(files.get()) : 0;
  for (guint i = 0; i < n; ++i) {
    corvanta::glib::ObjectPtr<GFile> file(G_FILE(g_list_model_get_item(files.get(), i)));
    corvanta::glib::CharPtr path(g_file_get_path(file.get()));
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // Disconnected before the box is taken, because the handler's data is freed when this function
  // returns and a second response would reach it.
  g_signal_handlers_disconnect_by_data(dialog, data);
  auto request = GBox<DialogRequest>::take(data);
  std::vector<std::string> paths;
  // Any response other than accept leaves the list empty, so cancelling arrives as a successful
  // result without paths, not as an error.
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  request->done(std::move(paths));
}

}  // namespace

// Calls done straight away, without showing a dialog, if the initial folder cannot be set.
// Otherwise done runs later, from the response handler.
void run_file_dialog(GtkWindow* parent, const FileDialogOptions& options, std::function<void(FileDialogResult)> done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (options.kind == FileChoice::Save) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  } else if (options.kind == FileChoice::Folder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  }
  if (options.accept_label) accept = options.accept_label->c_str();
  corvanta::glib::ObjectPtr<GtkFileChooserNative> native(gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : nullptr, parent, action, accept, "_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native.get());
  // GTK does not allow multiple selection together with the save action, so the option is ignored
  // there.
  gtk_file_chooser_set_select_multiple(chooser, options.multiple && options.kind != FileChoice::Save);
  for (size_t i = 0; i < options.filters.size(); ++i) {
    GtkFileFilter* filter = gtk_file_filter_new();
    if (options.filters[i].name) gtk_file_filter_set_name(filter, options.filters[i].name->c_str());
    for (const std::string& suffix : options.filters[i].suffixes) gtk_file_filter_add_suffix(filter, suffix.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    // The first filter is the one active when the dialog opens.
    if (i == 0) gtk_file_chooser_set_filter(chooser, filter);
    // The chooser holds its own reference to the filter, so the one from creation is dropped.
    g_object_unref(filter);
  }
  if (options.initial_folder) {
    corvanta::glib::ObjectPtr<GFile> folder(g_file_new_for_path(options.initial_folder->c_str()));
    GError* raw = nullptr;
    gtk_file_chooser_set_current_folder(chooser, folder.get(), &raw);
    corvanta::glib::ErrorPtr error(raw);
    // The request is not boxed yet, so returning here releases the dialog and leaves nothing
    // behind.
    if (error) return done(std::unexpected(std::string(error->message)));
  }
  if (options.initial_name && options.kind == FileChoice::Save) {
    gtk_file_chooser_set_current_name(chooser, options.initial_name->c_str());
  }
  // Taken before native is moved into the request, which would leave it empty.
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(native.get());
  // The response handler takes the request back, dialog reference included.
  gpointer request = GBox<DialogRequest>::make(DialogRequest{std::move(native), std::move(done)});
  gtk_native_dialog_set_modal(dialog, TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request);
  gtk_native_dialog_show(dialog);
}

// Reduces the result to one path. Cancelling, an error and a selection without a local path all
// arrive as nullopt.
void choose_file(GtkWindow* parent, const std::string& title, FileChoice kind,
                 std::function<void(std::optional<std::string> path)> done) {
  run_file_dialog(parent, FileDialogOptions{.kind = kind, .title = title}, [done = std::move(done)](FileDialogResult r) {
    done(r && !r->empty() ? std::optional<std::string>(r->front()) : std::nullopt);
  });
}

G_GNUC_END_IGNORE_DEPRECATIONS

void announce(GtkWidget* widget, std::string_view text, AnnouncePriority priority) {
#if GTK_CHECK_VERSION(4, 14, 0)
  // Copied because the GTK call needs a terminated string.
  std::string owned(text);
  GtkAccessibleAnnouncementPriority level = GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_MEDIUM;
  if (priority == AnnouncePriority::Low) level = GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_LOW;
  if (priority == AnnouncePriority::High) level = GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_HIGH;
  gtk_accessible_announce(GTK_ACCESSIBLE(widget), owned.c_str(), level);
#else
  (void)widget;
  // Logs only the length of the text, not its content.
  log::debug(log::kAccessibility, [&] {
    static constexpr const char* kPriority[] = {"low", "medium", "high"};
    // Indexing by the enum value requires AnnouncePriority to number low, medium and high as 0, 1
    // and 2.
    return std::string("announcement (") + kPriority[static_cast<int>(priority)] + ") of " +
           std::to_string(text.size()) + " bytes not delivered: GTK " + std::to_string(GTK_MAJOR_VERSION) + "." +
           std::to_string(GTK_MINOR_VERSION) + " has no announcements";
  });
#endif
}

}  // namespace vyx::host::compat
