#pragma once
// The "desktop" section of the simulator's fault script: how the stand-in host
// answers an open request, what it describes, which codec it prefers, and the
// misbehaviours it performs at a frame count or a time (see sim/README.md).

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/expected.hpp"
#include "sim/desktop/records.hpp"

namespace corvanta::sim::desktop {

struct DesktopAction {
  std::optional<std::uint64_t> at_frame;  // after this many frame records were sent
  std::optional<std::uint64_t> at_ms;     // this long after the grant
  std::string action;  // generation, description, format_size, end, stall, oversize, undecodable,
                       // unknown_kind, close
  std::optional<std::uint32_t> generation;  // generation, description: default the current one + 1
  std::optional<std::uint32_t> stream_id;   // description: default the current one
  std::uint8_t code = 0;                    // generation
  bool describe = true;                     // generation: a description of the next generation follows
  Description description;                  // description (over the script's description)
  std::uint32_t width = 0;                  // format_size
  std::uint32_t height = 0;
  std::uint16_t reason = 0;  // end
  std::uint8_t byte = 0;
  std::uint16_t detail = 0;
  std::uint64_t ms = 0;      // stall
  std::uint8_t kind = 3;     // oversize, undecodable, unknown_kind
  std::uint32_t bytes = 4;   // unknown_kind: payload length
};

// A reply to an open request instead of the simulated mesh's own answer.
struct ScriptedReply {
  std::string kind;                 // ok, refused, error, hello
  std::optional<std::string> code;  // refused: absent sends no code at all
  std::string message = "The simulated host refused the stream.";
};

struct AudioScript {
  std::optional<ScriptedReply> reply;
  std::optional<std::uint64_t> close_after_packets;
};

enum class CodecPreference { H264, H265, H265Only };

struct DesktopScript {
  std::vector<std::string> relays;  // one info line each before the reply
  std::optional<ScriptedReply> reply;
  bool first_record_with_ok = false;  // the description goes out in the same write as "ok"
  CodecPreference codec = CodecPreference::H264;
  Description description;
  std::vector<DesktopAction> actions;
  AudioScript audio;
};

// Refuses a non-object and any key not in `allowed`, naming `where`; shared by
// every section of the fault script so a mistyped switch never passes silently.
Expected<void, std::string> only_keys(const nlohmann::json& object, const std::set<std::string>& allowed,
                                      std::string_view where);

// Unknown keys and out-of-range values are refused.
Expected<DesktopScript, std::string> parse_desktop_script(const nlohmann::json& section);

}  // namespace corvanta::sim::desktop
