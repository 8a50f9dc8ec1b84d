#pragma once
// Widget tests on the test display: a window that runs until a condition
// holds, a widget's rendering as a render node, its text form, and pixels.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/gtk/gtk_ptr.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host::testing {

// Opens the display once per process, with the cairo renderer unless
// GSK_RENDERER says otherwise; false when there is no display.
bool init_gtk();

// Iterates the default main context until `done` holds or the deadline,
// fixed now, passes. Answers whether it held.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The clipboard's text as another reader gets it (asynchronously), none
// when it holds none.
std::optional<std::string> read_clipboard_text(GdkClipboard* clipboard);

// A toplevel of a fixed size holding `child`, presented and mapped.
class TestWindow {
 public:
  TestWindow(GtkWidget* child, int width, int height);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  GtkWindow* window() const { return window_; }
  bool mapped() const { return mapped_; }
  // Runs the main loop until the widget has been laid out and drawn again.
  bool settle(GtkWidget* widget);

 private:
  GtkWindow* window_;
  bool mapped_ = false;
};

// The widget's own rendering (not its allocation transform).
RenderNodePtr render_node_of(GtkWidget* widget);
std::string serialize(GskRenderNode* node);
// Renders a node through the widget's renderer; RGBA premultiplied bytes.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};
Pixels render_pixels(GtkWidget* widget, GskRenderNode* node, const graphene_rect_t& viewport);
// Writes a widget's rendering as PNG, for looking at it.
bool save_png(GtkWidget* widget, const std::string& path);

// A floating view with a fresh state of that node id, kind and frame; with a
// parent it becomes the parent's last child and takes the parent's surface
// and hooks.
VyxView* test_view(uint32_t id, Rect frame, ViewKind kind = ViewKind::Plain, GtkWidget* parent = nullptr);

// Paints a view as a colour block of its size picked from its node id, so
// renderings and screenshots show where views land.
void paint_block(GtkWidget* view, uint32_t node_id, GtkSnapshot* snapshot);

// Runs "xdotool <args>" on the test display; false when it fails or is
// missing.
bool xdotool(const std::string& args);
// The X window id of a realized window's surface, as xdotool names windows.
// Here rather than in headers: X11's macros (None, Bool, Status) would meet
// the names of whatever a test includes after them.
std::string x11_window_id(GtkNative* window);
// Moves the pointer through xdotool onto the point (x, y) of `widget`, in
// the X window of its native (a popover's own); false when that fails.
bool move_pointer_onto(GtkWidget* widget, float x, float y);
// Once xdotool has returned, lets GTK take every event it made: a round trip
// to the display (xdotool closes its connection with one, so the server has
// sent those events before the reply), then the main context until nothing
// is pending. A fixed wait instead is too short on a loaded machine.
void take_display_events();
// Gives the window the keyboard focus of the display (US layout), found by
// a title set here; false without xdotool or when the window never shows.
bool focus_for_keys(GtkWindow* window, const std::string& title);

// Captures log lines while alive (domain and message); other lines go to the
// default writer.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  struct Line {
    std::string domain;
    std::string message;
    GLogLevelFlags level;
    std::string module;  // the writing module, on targets shared by modules
  };
  std::vector<Line> lines() const;
};

}  // namespace vyx::host::testing
