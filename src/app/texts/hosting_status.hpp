#pragma once
// This computer's desktop-hosting state as a mesh daemon reports it in its
// `status` reply, read into one typed record. Reading never fails on a
// missing or mistyped field: each has a default. Every text kept from the
// reply is bounded and no list is looked at beyond its first 16 elements,
// so a hostile reply costs little more than its parse.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace corvanta::app::texts {

inline constexpr size_t kHostingListLimit = 16;
inline constexpr size_t kHostingWordLimit = 64;
inline constexpr size_t kHostingReasonLimit = 128;
inline constexpr size_t kHostingSessionLimit = 256;
inline constexpr size_t kHostingTextLimit = 512;
inline constexpr size_t kHostingLicenseLimit = 16384;
inline constexpr uint64_t kConsentRevLimit = 9007199254740992ULL;  // 2^53

// The strings of the first 16 elements of an array, each cut to `limit`;
// empty for anything but an array.
std::vector<std::string> collect_texts(const json::Value* value, size_t limit);

// A known word, or any other text as it came (bounded).
template <typename Kind>
struct Worded {
  Kind kind{};
  std::string other;
  friend bool operator==(const Worded&, const Worded&) = default;
};

enum class AccessWord : uint8_t { Off, Owner, Admin, Member, Absent, Unrecognized };
AccessWord parse_access_word(const json::Value* value);

enum class BackendKind : uint8_t { Wayland, X11, Null, Unsupported, Other, NoHost };
using DesktopBackend = Worded<BackendKind>;
// 0 Wayland, 1 X11, 2 every other backend.
uint8_t backend_family(const DesktopBackend& backend);

enum class ControlLimitKind : uint8_t { Available, ViewOnly, NotOffered, Unknown };
using ControlLimit = Worded<ControlLimitKind>;  // `other` holds the ViewOnly text

inline constexpr const char* kX11ViewOnlyText =
    "The X server does not offer XTEST, so viewers can watch but not control. Enable the XTEST extension in the X "
    "server configuration.";
inline constexpr const char* kPortalViewOnlyText =
    "The desktop portal offers no remote keyboard and pointer, so viewers can watch but not control.";

enum class ConsentKind : uint8_t { Approved, Unanswered, WillPrompt, Declined, Stopped, Lapsed, Absent, Unrecognized };
struct ConsentState {
  ConsentKind kind = ConsentKind::Absent;
  uint64_t raw = 0;  // for Unrecognized: the number, or the largest value for a non-number
  friend bool operator==(const ConsentState&, const ConsentState&) = default;
};

enum class AudioKind : uint8_t { PipeWire, Unavailable, Unknown };
using AudioState = Worded<AudioKind>;  // `other` holds the Unavailable reason
inline constexpr const char* kOpusMissingText = "libopus missing; video remains available";

enum class SessionKind : uint8_t { Absent, Value, Invalid };
using SessionField = Worded<SessionKind>;  // `other` holds the Value, kept whole

enum class ScreenLock : uint8_t { Locked, Unlocked, Unknown };

enum class BlockerKind : uint8_t {
  NoDesktopBackend,
  DaemonRunsAsRoot,
  NoGraphicalLogin,
  PortalUnavailable,
  PipeWireUnavailable,
  NoVideoEncoder,
  Probing,
  EncoderAccessDenied,
  SessionEnvironment,
  AudioUnavailable,
  Unrecognized,
};
struct HostBlocker {
  BlockerKind kind = BlockerKind::Unrecognized;
  uint64_t bits = 0;  // for Unrecognized: every bit this app has no name for
  friend bool operator==(const HostBlocker&, const HostBlocker&) = default;
};
// The named blockers in bit order, then one Unrecognized for the other bits.
std::vector<HostBlocker> host_blockers_of_bits(uint64_t bits);

enum class EncoderKind : uint8_t { Vaapi, Nvenc, OpenH264, Null, Absent, Other };
enum class EncoderSourceKind : uint8_t { System, Downloaded, Other };
enum class SoftwareReasonKind : uint8_t { NoDeviceAccess, NoWorkingHardwareEncoder, Other };
enum class DownloadState : uint8_t { Waiting, Downloading, Installed, Reused, NotNeeded, Retry, Disabled, Unsupported, Other };

struct OpenH264Download {
  Worded<DownloadState> state{DownloadState::Other, {}};
  uint64_t attempts = 0;
  uint64_t retry_in_seconds = 0;
  std::optional<std::string> diagnostic;
  std::optional<std::string> attribution;
  std::optional<std::string> license;
  friend bool operator==(const OpenH264Download&, const OpenH264Download&) = default;
};

struct EncoderStatus {
  Worded<EncoderKind> encoder{EncoderKind::Absent, {}};
  std::optional<Worded<EncoderSourceKind>> encoder_source;
  std::optional<std::string> encoder_path;
  std::optional<std::string> encoder_version;
  std::vector<std::string> rejected_system_versions;
  std::optional<Worded<SoftwareReasonKind>> software_reason;
  std::optional<OpenH264Download> openh264_download;
  std::vector<std::string> encoder_probe_diagnostics;
  friend bool operator==(const EncoderStatus&, const EncoderStatus&) = default;
};

struct HostingStatus {
  bool desktop = false;
  bool desktop_hosting = false;
  bool desktop_screen_recording = false;
  bool desktop_control = false;
  bool desktop_accessibility = false;
  bool shell = false;
  bool files = false;
  AccessWord access_desktop = AccessWord::Absent;
  AccessWord access_shell = AccessWord::Absent;
  AccessWord access_files = AccessWord::Absent;
  AccessWord access_files_write = AccessWord::Absent;
  DesktopBackend backend{BackendKind::NoHost, {}};
  uint64_t blocker_bits = 0;
  std::vector<HostBlocker> blockers;
  ControlLimit control_limit{ControlLimitKind::Unknown, {}};
  AudioState audio{AudioKind::Unknown, {}};
  std::vector<std::string> blocker_reasons;
  std::optional<std::string> diagnostic;
  ConsentState consent;
  bool can_ask_again = false;
  bool can_revoke = false;
  std::optional<uint64_t> consent_rev;
  SessionField session{SessionKind::Absent, {}};
  ScreenLock screen_locked = ScreenLock::Unknown;
  std::optional<std::string> portal_detail;
  std::optional<uint64_t> portal_screencast_version;
  EncoderStatus encoder;
  friend bool operator==(const HostingStatus&, const HostingStatus&) = default;
};

// None for a reply that is not an object or whose "kind" names another reply.
std::optional<HostingStatus> decode_hosting_status(const json::Value& reply);
EncoderStatus decode_encoder_status(const json::Value* desktop_host);

}  // namespace corvanta::app::texts
