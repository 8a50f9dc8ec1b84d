/*
 * Lets tests show widgets, draw them and send them input without an application object. Waits for
 * windows, frames and the clipboard go through run_until(), which turns the default main context
 * until a condition holds or time runs out. After init_gtk(), a TestWindow maps the widget and
 * settle() brings it through a frame; render_node_of(), serialize() and render_pixels() then turn
 * it into data to compare. Pointer and focus helpers act on real X11 windows through xdotool.
 * LogCapture shares one locked list with the GLib log writer.
 */
#include "tests/support/widget_harness.hpp"

#include <gdk/x11/gdkx.h>

#include <cstdlib>
#include <mutex>

#include "host/gtk/gtk_compat.hpp"
#include "common/glib/glib_ptr.hpp"
// Last: X11's macros would clash with names above.
#include <gdk/x11/gdkx.h>

namespace vyx::host::testing {

// The static runs this once, and later calls return the first result. The 0 keeps a GSK_RENDERER
// that is already set, so a run can choose another renderer from outside.
bool init_gtk() {
  // Render-node dumps and pixels are compared as the cairo renderer makes them.
  static const bool ok = setenv("GSK_RENDERER", "cairo", 0) == 0 && gtk_init_check();
  return ok;
}

std::optional<std::string> read_clipboard_text(GdkClipboard* clipboard) {
  struct Read {
    bool done = false;
    std::optional<std::string> text;
  } read;
  gdk_clipboard_read_text_async(
      clipboard, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Read*>(data);
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        // Null means no text could be read, which leaves the result without a value; an empty
        // string remains a value.
        if (text) r->text = text;
        g_free(text);
        r->done = true;
      },
      &read);
  run_until([&] { return read.done; });
  return read.text;
}

// Tests the condition before looking at the clock, so one that already holds succeeds even with a
// timeout of zero. Each pass may dispatch any source of the default context, so callbacks of the
// code under test run inside this call.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the loop every 10 ms so the deadline is seen while nothing happens.
  guint wake = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(wake);
  return held;
}

TestWindow::TestWindow(GtkWidget* child, int width, int height) : window_(GTK_WINDOW(gtk_window_new())) {
  gtk_window_set_default_size(window_, width, height);
  gtk_window_set_resizable(window_, FALSE);
  // The size request together with the fixed window holds the child at exactly the size the test
  // asked for.
  gtk_widget_set_size_request(child, width, height);
  gtk_window_set_child(window_, child);
  // Connected before the window is presented, so the signal cannot be missed.
  g_signal_connect(window_, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<TestWindow*>(self)->mapped_ = true;
                   }),
                   this);
  gtk_window_present(window_);
  run_until([this] { return mapped_; });
}

TestWindow::~TestWindow() {
  // The handler holds a pointer to this object and has to go before it does. The loop then runs
  // until nothing is pending, at most 2 seconds, so that leftovers of this window do not reach the
  // next test.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_window_destroy(window_);
  run_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(2));
}

VyxView* test_view(uint32_t id, Rect frame, ViewKind kind, GtkWidget* parent) {
  VyxView* v = vyx_view_new();
  {
    // The inner block ends `s` before the view gets its owner and its parent.
    auto s = view_state_mut(v);
    *s = new_view_state(id, kind);
    s->frame = frame;
  }
  if (parent) {
    // A child paints and reports where its parent does.
    if (VYX_IS_VIEW(parent)) adopt_view_owner(v, VYX_VIEW(parent));
    gtk_widget_set_parent(GTK_WIDGET(v), parent);
  }
  return v;
}

// Derives the colour from the id alone, so a block can be recognized in a dump. Id 1 gives 67, 131
// and 199 of 255; id 2 gives 134, 7 and 143, as 262 and 398 wrap at 255. Id 0 is black, and so is
// 255, where the colours start over.
void paint_block(GtkWidget* view, uint32_t id, GtkSnapshot* snapshot) {
  GdkRGBA color{(id * 67 % 255) / 255.0f, (id * 131 % 255) / 255.0f, (id * 199 % 255) / 255.0f, 1};
  graphene_rect_t r = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(view)),
                                         static_cast<float>(gtk_widget_get_height(view)));
  gtk_snapshot_append_color(snapshot, &color, &r);
}

// Returns once the frame clock has finished a paint, so sizes and contents are current. A widget
// that is not realized has no clock and gives false. The handler is connected before the redraw is
// queued and removed before `drawn`, to which it points, leaves scope.
bool TestWindow::settle(GtkWidget* widget) {
  gtk_widget_queue_allocate(widget);
  bool drawn = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (!clock) return false;
  gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer flag) {
                                      *static_cast<bool*>(flag) = true;
                                    }),
                                    &drawn);
  gtk_widget_queue_draw(widget);
  bool ok = run_until([&] { return drawn; });
  g_signal_handler_disconnect(clock, handler);
  return ok;
}

// Takes the widget's drawing as nodes without reading the screen. The result is null when the
// widget draws nothing, which serialize() turns into an empty string.
RenderNodePtr render_node_of(GtkWidget* widget) {
  corvanta::glib::ObjectPtr<GdkPaintable> paintable(gtk_widget_paintable_new(widget));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable.get(), snapshot, gtk_widget_get_width(widget), gtk_widget_get_height(widget));
  return RenderNodePtr(gtk_snapshot_free_to_node(snapshot));
}

std::string serialize(GskRenderNode* node) {
  if (!node) return {};
  GBytes* bytes = gsk_render_node_serialize(node);
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

// Draws the node with the renderer of the widget's own window, so the widget has to be in a
// realized one. Without a renderer or a node the result is returned as constructed.
Pixels render_pixels(GtkWidget* widget, GskRenderNode* node, const graphene_rect_t& viewport) {
  Pixels out;
  GtkNative* native = gtk_widget_get_native(widget);
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  if (!renderer || !node) return out;
  corvanta::glib::ObjectPtr<GdkTexture> texture(gsk_renderer_render_texture(renderer, node, &viewport));
  out.width = gdk_texture_get_width(texture.get());
  out.height = gdk_texture_get_height(texture.get());
  out.rgba = compat::texture_rgba_premultiplied(texture.get());
  return out;
}

bool save_png(GtkWidget* widget, const std::string& path) {
  RenderNodePtr node = render_node_of(widget);
  GtkNative* native = gtk_widget_get_native(widget);
  if (!node || !native) return false;
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                                                static_cast<float>(gtk_widget_get_height(widget)));
  corvanta::glib::ObjectPtr<GdkTexture> texture(
      gsk_renderer_render_texture(gtk_native_get_renderer(native), node.get(), &viewport));
  return gdk_texture_save_to_png(texture.get(), path.c_str());
}

// No shell is involved: GLib splits the string by shell quoting rules, but expands no variables
// and knows no pipes. False covers both a missing program and a non-zero exit.
bool xdotool(const std::string& args) {
  const std::string command = "xdotool " + args;
  int status = 0;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr)) return false;
  return g_spawn_check_wait_status(status, nullptr);
}

std::string x11_window_id(GtkNative* window) {
  return std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(window)));
}

// Converts in two steps, from widget to window and then to the X surface, which also includes the
// client-side shadow. A point at (25, 47) in the window with a surface offset of (26, 23) becomes
// (51, 70). Fractions are cut off, not rounded.
bool move_pointer_onto(GtkWidget* widget, float x, float y) {
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native) return false;
  graphene_point_t in{x, y};
  graphene_point_t out{};
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out)) return false;
  double sx = 0;
  double sy = 0;
  gtk_native_get_surface_transform(native, &sx, &sy);
  GdkSurface* surface = gtk_native_get_surface(native);
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
  return xdotool("mousemove --window " + std::to_string(gdk_x11_surface_get_xid(surface)) + " " +
                 std::to_string(static_cast<int>(out.x + sx)) + " " + std::to_string(static_cast<int>(out.y + sy)));
}

// The sync is a round trip, so events the server sent before its answer have arrived when the loop
// starts. The iterations do not block.
void take_display_events() {
  gdk_display_sync(gdk_display_get_default());
  // Bounded: an animation keeps the context busy for ever.
  for (int i = 0; i < 10000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// The title goes unquoted into a command line and is matched by xdotool as a pattern, so it should
// be a single plain word that no other window carries.
bool focus_for_keys(GtkWindow* window, const std::string& title) {
  if (!xdotool("version")) return false;
  g_spawn_command_line_sync("setxkbmap us", nullptr, nullptr, nullptr, nullptr);
  gtk_window_set_title(window, title.c_str());
  std::string id;
  // The title reaches the X server with the next flush.
  run_until([&] {
    gchar* out = nullptr;
    g_spawn_command_line_sync(("xdotool search --name " + title).c_str(), &out, nullptr, nullptr, nullptr);
    id = out ? out : "";
    g_free(out);
    // The search prints one id per line; only the first is kept. An empty id makes run_until() try
    // again.
    if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
    return !id.empty();
  });
  return !id.empty() && xdotool("windowfocus --sync " + id);
}

namespace {

// Guards capture_lines, as GLib may call the writer from any thread that logs.
std::mutex capture_mutex;
// Null while nothing is captured. There is one list for the process, so only one LogCapture may
// live at a time.
std::vector<LogCapture::Line>* capture_lines = nullptr;

GLogWriterOutput capture_writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  {
    std::lock_guard lock(capture_mutex);
    if (capture_lines) {
      LogCapture::Line line{{}, {}, level};
      for (gsize i = 0; i < count; ++i) {
        std::string_view key(fields[i].key);
        // A negative length marks a null-terminated value; otherwise the length counts the bytes,
        // and no terminator is promised.
        std::string value = fields[i].length < 0
                                ? std::string(static_cast<const char*>(fields[i].value))
                                : std::string(static_cast<const char*>(fields[i].value), fields[i].length);
        if (key == "GLIB_DOMAIN") line.domain = value;
        if (key == "MESSAGE") line.message = value;
        if (key == "VYX_MODULE") line.module = value;
      }
      capture_lines->push_back(std::move(line));
      // Captured messages count as handled and so do not appear in the output. With no capture,
      // the lock is released first and the message takes GLib's usual way.
      return G_LOG_WRITER_HANDLED;
    }
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

LogCapture::LogCapture() {
  static std::once_flag installed;
  // GLib accepts a writer function once per process, so it stays installed after the first capture
  // and is switched on and off through capture_lines.
  std::call_once(installed, [] { g_log_set_writer_func(capture_writer, nullptr, nullptr); });
  std::lock_guard lock(capture_mutex);
  capture_lines = new std::vector<Line>();
}

LogCapture::~LogCapture() {
  std::lock_guard lock(capture_mutex);
  delete capture_lines;
  capture_lines = nullptr;
}

// Returns a copy made under the lock, so the caller can go through it while other threads keep
// logging.
std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard lock(capture_mutex);
  return capture_lines ? *capture_lines : std::vector<Line>{};
}

}  // namespace vyx::host::testing
