/*
 * Turns a daemon launch failure into the text shown for it: a fixed sentence for most kinds, and
 * the detail string for those whose cause is known only at run time.
 */
#include "core/app/daemon_launcher.hpp"

namespace corvanta {

std::string DaemonLaunchError::text() const {
  // There is no default label, so compilers that check enum switches can report a kind added
  // without a text.
  switch (kind) {
    case Kind::Quitting: return "daemon launch admission closed";
    case Kind::InvalidInstance: return "invalid instance";
    case Kind::UnsafeHome: return "unsafe daemon HOME";
    case Kind::UnavailableHome: return "unavailable daemon HOME";
    case Kind::UnsafeHomeOwnerOrMode: return "unsafe daemon HOME owner or mode";
    case Kind::ExecutableChanged: return "selected executable changed";
    case Kind::TunParamsUnreadable: return "could not read the instance's TUN parameters";
    case Kind::TunHelper: return "TUN helper: " + detail;
    case Kind::TunDescriptor: return "could not prepare the TUN descriptor";
    case Kind::PinFailed: return "could not pin the daemon";
    case Kind::StdinUnavailable: return "daemon stdin unavailable";
    case Kind::LeaseNotPassed: return "could not pass the TUN lease to the daemon";
    case Kind::SpawnFailed: return "could not spawn daemon";
    case Kind::WatchFailed: return "could not watch daemon; owned child reaped";
    case Kind::Other: return detail;
  }
  // Reached only if kind holds a value outside the enumerators; the function still returns a
  // string then.
  return detail;
}

}  // namespace corvanta
