/*
 * Plays the window manager's part for _NET_WM_STATE over an X connection of its own. The
 * constructor listens on the root window, and pump() drains the queue, handing each matching
 * client message to apply(), which rewrites the property on the window it names. Requests stay
 * unanswered between calls, so a test has to keep calling pump() while it waits for a state.
 */
#include "tests/support/state_keeper.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <vector>

namespace vyx::host::testing {

struct StateKeeper::Connection {
  Display* display = nullptr;
  Atom state = 0;

  std::vector<Atom> current(Window w) const {
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    // Xlib returns format-32 items as an array of longs, the size of Atom, also where a long has
    // 64 bits. A window without the property yields an empty list.
    if (XGetWindowProperty(display, w, state, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) == Success &&
        data) {
      auto* list = reinterpret_cast<Atom*>(data);
      atoms.assign(list, list + n);
    }
    if (data) XFree(data);
    return atoms;
  }

  // data.l[0]: 0 remove, 1 add, 2 toggle; l[1] and l[2]: the states.
  void apply(const XClientMessageEvent& m) const {
    std::vector<Atom> atoms = current(m.window);
    // One message can change two states, such as both directions of maximizing; an unused slot
    // holds 0 and is skipped.
    for (int i : {1, 2}) {
      Atom a = static_cast<Atom>(m.data.l[i]);
      if (!a) continue;
      const bool has = std::find(atoms.begin(), atoms.end(), a) != atoms.end();
      const bool want = m.data.l[0] == 1 || (m.data.l[0] == 2 && !has);
      // Erasing before adding keeps each state listed once: adding a present state leaves one
      // entry, toggling it leaves none.
      std::erase(atoms, a);
      if (want) atoms.push_back(a);
    }
    XChangeProperty(display, m.window, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XFlush(display);
  }
};

StateKeeper::StateKeeper() : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(nullptr);
  if (!connection_->display) return;
  // Requests to the root window are sent with the substructure masks, so this selection is what
  // delivers them here.
  XSelectInput(connection_->display, DefaultRootWindow(connection_->display), SubstructureNotifyMask);
  connection_->state = XInternAtom(connection_->display, "_NET_WM_STATE", False);
  XSync(connection_->display, False);
}

StateKeeper::~StateKeeper() {
  if (connection_->display) XCloseDisplay(connection_->display);
}

bool StateKeeper::ok() const { return connection_->display != nullptr; }

void StateKeeper::pump() {
  Display* d = connection_->display;
  while (d && XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ClientMessage && e.xclient.message_type == connection_->state) connection_->apply(e.xclient);
  }
}

}  // namespace vyx::host::testing
