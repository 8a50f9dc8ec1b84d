#pragma once
// Whether a mesh's service can take an invite yet, as the invite slot asks
// every 250 ms while its wizard is open.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/model_queries.hpp"
#include "core/base/clock.hpp"

namespace corvanta::app::workflow {

inline constexpr std::string_view kCouldNotConnect = "Couldn't connect. Check your internet connection and try again.";
inline constexpr std::string_view kCouldNotConnectShown =
    "Couldn\u2019t connect. Check your internet connection and try again.";
inline constexpr std::string_view kRestoringMembership = "This PC is restoring its mesh membership. ";
inline constexpr std::string_view kServiceStopped =
    "The service running this mesh is stopped. Start it outside the app, or close this and press Start.";
// How long probing may go without progress before it gives up.
inline constexpr auto kReadinessPatience = std::chrono::seconds(30);

struct ReadinessAnswer {
  enum class Kind : uint8_t { KeepProbing = 0, Progress = 1, Ready = 2, ProgressText = 3, Failed = 4 };
  Kind kind = Kind::KeepProbing;
  std::string text;
  friend bool operator==(const ReadinessAnswer&, const ReadinessAnswer&) = default;
};

// `flag`: the model has just selected this mesh for its first invite.
ReadinessAnswer invite_readiness(const std::optional<MeshRecord>& record, Clock::Duration since_last_attempt,
                                 bool flag);

// The wizard shows the connect failure with a typographic apostrophe.
std::string connect_failure_text(std::string text);

}  // namespace corvanta::app::workflow
