#pragma once
// The simulated host's side of a desktop connection: the reply lines to an
// open request, then the video stream (or, for an audio request, the sound)
// with the fault script's misbehaviours.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sim/desktop/desktop_hub.hpp"
#include "sim/desktop/desktop_script.hpp"

namespace corvanta::sim::desktop {

struct OpenRequest {
  bool audio = false;        // desktop_audio rather than desktop
  std::string line;          // as received, for the journal
  std::string peer_id;       // desktop only
  std::string pairing;
  std::optional<std::string> refusal;  // the simulated mesh's refusal code, if any
};

struct HostContext {
  const DesktopScript& script;
  DesktopHub& hub;
  std::function<void(std::string_view)> journal;  // lines of desktop.log
  std::uint32_t protocol_version = 5;
  // When the control server's reply faults apply to this request: writes the
  // reply line (without its line feed) their way; false ends the connection.
  std::function<bool(const std::string& line)> deliver_reply;
};

enum class AfterOpen { KeepServing, Close };

// Answers the open request on `fd`. A refusal, an error or a hello leaves the
// connection a control connection (KeepServing); a granted stream runs until
// it ends and the connection must then close. `take_buffered` hands over bytes
// already read past the request line.
AfterOpen serve_open_request(int fd, const std::function<std::string()>& take_buffered, const OpenRequest& request,
                             HostContext& context);

}  // namespace corvanta::sim::desktop
