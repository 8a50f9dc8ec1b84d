#pragma once
// A stand-in for the one thing tests need of a window manager: it keeps
// _NET_WM_STATE of every window as the requests sent to the root window
// ask, which is all GDK needs to see a window maximized or in full screen.
// Xlib stays in its own file: its macros clash with everything else.

#include <memory>

namespace vyx::host::testing {

class StateKeeper {
 public:
  StateKeeper();
  ~StateKeeper();
  StateKeeper(const StateKeeper&) = delete;
  StateKeeper& operator=(const StateKeeper&) = delete;
  bool ok() const;
  // Answers the requests that arrived so far.
  void pump();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace vyx::host::testing
