#pragma once
// What the engine needs of an open viewer window. The window itself (GTK,
// its link, prompts and sizing) lives with the window code; the engine only
// presents, refreshes and closes it, and learns of its end through the
// teardown callback it registers.

#include <functional>
#include <memory>
#include <optional>
#include <string>

// GTK types are only passed through here.
typedef struct _GtkPicture GtkPicture;
typedef struct _GtkApplication GtkApplication;

#include "desktop/core/host_key.hpp"
#include "desktop/session/stream_params.hpp"

namespace corvanta::viewer {

struct ViewerWindowHandle {
  virtual ~ViewerWindowHandle() = default;
  virtual void present() = 0;
  // The periodic refresh; does nothing once the window let go of its link.
  virtual void refresh() = 0;
  // Closes without asking.
  virtual void close() = 0;
  virtual bool closed() const = 0;
  // Runs once, after GTK dropped the window.
  virtual void on_teardown(std::function<void()> hook) = 0;
  // The viewport to offer the host: the picture's size while full screen.
  virtual std::optional<ViewerViewport> viewport() const { return std::nullopt; }
  // The GTK window object, when there is one (the input route follows it).
  virtual void* native_window() const { return nullptr; }
};

// What opening a window is given: the host, its texts, the picture bound to
// its media, and the application the window joins (may be null).
struct ViewerWindowRequest {
  HostKey host;
  std::string title;     // the peer's name
  std::string subtitle;  // the mesh's name
  GtkPicture* picture = nullptr;  // borrowed: the presenter owns it
  GtkApplication* application = nullptr;
  // The window's identity in the engine: only the holder of the host's
  // current token may release the host.
  std::shared_ptr<const void> token;
};

// A desktop-open request as the workflow hands it over.
struct ViewerOpenAsk {
  HostKey host;
  std::string control_socket;
  std::string peer_name;
  std::string mesh_name;
};

struct ViewerEngineState;
// Builds a viewer window; the window code provides it.
using ViewerWindowOpener = std::function<std::shared_ptr<ViewerWindowHandle>(
    const ViewerWindowRequest&, const std::shared_ptr<ViewerEngineState>&)>;

}  // namespace corvanta::viewer
