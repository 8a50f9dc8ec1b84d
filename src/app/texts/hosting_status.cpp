/*
 * Decodes the daemon's JSON status reply into a HostingStatus that the text code can use without
 * touching JSON again. decode_hosting_status reads the service flags and access words first, then
 * the desktop host object, handing its fields to small helpers that each settle what a missing,
 * null or mistyped value means. A bad field does not fail the decoding: it becomes a default, an
 * Unknown or Unrecognized kind, or, for the blockers, a fully blocked state. Strings are cut and
 * lists bounded, so the size of a reply does not carry over into the interface. Some helpers read
 * status fields filled in earlier, so the order of the assignments matters.
 */
#include "src/app/texts/hosting_status.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include "core/base/truncate_text.hpp"

namespace corvanta::app::texts {
namespace {

// Stands in for a blockers value that is not an unsigned number, so an unreadable mask counts as
// blocked and not as free of blockers.
constexpr uint64_t kAllBlockerBits = std::numeric_limits<uint64_t>::max();

// Pairs bit positions of the reply's blockers mask with kinds. Positions 9 to 12 and those above
// 13 have no name and end up in the Unrecognized blocker. The order here is also the order in
// which blockers, and so their notes, appear.
constexpr std::array<std::pair<unsigned, BlockerKind>, 10> kNamedBlockerBits = {{
    {0, BlockerKind::NoDesktopBackend},
    {1, BlockerKind::DaemonRunsAsRoot},
    {2, BlockerKind::NoGraphicalLogin},
    {3, BlockerKind::PortalUnavailable},
    {4, BlockerKind::PipeWireUnavailable},
    {5, BlockerKind::NoVideoEncoder},
    {6, BlockerKind::Probing},
    {7, BlockerKind::EncoderAccessDenied},
    {8, BlockerKind::SessionEnvironment},
    {13, BlockerKind::AudioUnavailable},
}};

// Null covers both a missing key and a value of another type, so callers need only one check.
const std::string* hosting_string(const json::Value* value) { return value ? value->as_string() : nullptr; }

std::optional<std::string> hosting_text(const json::Value* value, size_t limit) {
  const std::string* text = hosting_string(value);
  if (!text) return std::nullopt;
  return truncate_text(*text, limit);
}

// Missing or mistyped counts read as 0 and cannot be told apart from a real zero.
uint64_t hosting_count(const json::Value* value) { return value ? value->as_u64().value_or(0) : 0; }

// A string compared whole with the known words; any other string is kept
// cut, and a value that is no string gives the empty text.
template <typename Kind, size_t N>
Worded<Kind> hosting_word(const std::string* text, const std::array<std::pair<std::string_view, Kind>, N>& known,
                          Kind other, size_t limit) {
  // Known words carry no text, because the kind says it all. An empty text beside the other kind
  // therefore usually means that no string was there.
  if (!text) return {other, {}};
  for (const auto& [word, kind] : known) {
    if (*text == word) return {kind, {}};
  }
  return {other, truncate_text(*text, limit)};
}

constexpr std::array<std::pair<std::string_view, EncoderKind>, 3> kEncoderWords = {{
    {"vaapi", EncoderKind::Vaapi}, {"nvenc", EncoderKind::Nvenc}, {"openh264", EncoderKind::OpenH264}}};
constexpr std::array<std::pair<std::string_view, EncoderSourceKind>, 2> kEncoderSourceWords = {{
    {"system", EncoderSourceKind::System}, {"downloaded", EncoderSourceKind::Downloaded}}};
constexpr std::array<std::pair<std::string_view, SoftwareReasonKind>, 2> kSoftwareReasonWords = {{
    {"no device access", SoftwareReasonKind::NoDeviceAccess},
    {"no working hardware encoder", SoftwareReasonKind::NoWorkingHardwareEncoder}}};
constexpr std::array<std::pair<std::string_view, DownloadState>, 8> kDownloadStateWords = {{
    {"waiting", DownloadState::Waiting},
    {"downloading", DownloadState::Downloading},
    {"installed", DownloadState::Installed},
    {"reused", DownloadState::Reused},
    {"not_needed", DownloadState::NotNeeded},
    {"retry", DownloadState::Retry},
    {"disabled", DownloadState::Disabled},
    {"unsupported", DownloadState::Unsupported}}};
constexpr std::array<std::pair<std::string_view, BackendKind>, 2> kBackendWords = {{
    {"wayland", BackendKind::Wayland}, {"x11", BackendKind::X11}}};

// A missing backend and an explicit null are different answers. When the key is missing, bit 0 of
// the blockers decides: a mask of 5 has it set and gives Unsupported, while 4 does not and gives
// Other.
DesktopBackend hosting_backend(const json::Value& host) {
  const json::Value* backend = host.find("backend");
  if (!backend) {
    const json::Value* blockers = host.find("blockers");
    const std::optional<uint64_t> bits = blockers ? blockers->as_u64() : std::nullopt;
    if (bits && (*bits & 1u)) return {BackendKind::Unsupported, {}};
    return {BackendKind::Other, {}};
  }
  if (backend->is_null()) return {BackendKind::Null, {}};
  return hosting_word(backend->as_string(), kBackendWords, BackendKind::Other, kHostingWordLimit);
}

// Reads desktop_control, desktop_accessibility and backend from the status, so these must be
// filled in before the call.
ControlLimit hosting_control_limit(const HostingStatus& status, const json::Value& host) {
  if (!status.desktop_control) return {ControlLimitKind::NotOffered, {}};
  const bool x11 = status.backend.kind == BackendKind::X11;
  const std::string* input_mode = hosting_string(host.find("input_mode"));
  // On X11 the input mode alone decides, and the accessibility flag is not consulted. A missing or
  // different mode means view only.
  if (x11) {
    if (input_mode && *input_mode == "xtest") return {ControlLimitKind::Available, {}};
    return {ControlLimitKind::ViewOnly, kX11ViewOnlyText};
  }
  if (status.desktop_accessibility) return {ControlLimitKind::Available, {}};
  if (status.backend.kind == BackendKind::Wayland) return {ControlLimitKind::ViewOnly, kPortalViewOnlyText};
  return {ControlLimitKind::Unknown, {}};
}

AudioState hosting_audio(const json::Value& host, uint64_t blocker_bits) {
  // A string other than "pipewire" is taken as the reason why audio is unavailable and kept for
  // display. It takes precedence over the blocker bit.
  if (const std::string* audio = hosting_string(host.find("audio"))) {
    if (*audio == "pipewire") return {AudioKind::PipeWire, {}};
    return {AudioKind::Unavailable, truncate_text(*audio, kHostingTextLimit)};
  }
  // Bit 13, value 8192, is the AudioUnavailable entry of kNamedBlockerBits; the two must stay in
  // step.
  if (blocker_bits & (uint64_t{1} << 13)) return {AudioKind::Unavailable, kOpusMissingText};
  return {AudioKind::Unknown, {}};
}

ConsentState hosting_consent(const json::Value* consent) {
  if (!consent || consent->is_null()) return {ConsentKind::Absent, 0};
  const std::optional<uint64_t> raw = consent->as_u64();
  // The largest value marks a consent that was no unsigned number, while an unknown number is kept
  // as it came.
  if (!raw) return {ConsentKind::Unrecognized, std::numeric_limits<uint64_t>::max()};
  // The position in this array is the number in the reply, so reordering it changes the meaning: 0
  // is Approved, 3 is Declined, and 6 is past the end and becomes Unrecognized with 6 kept.
  constexpr std::array<ConsentKind, 6> kByWire = {ConsentKind::Approved, ConsentKind::Unanswered,
                                                  ConsentKind::WillPrompt, ConsentKind::Declined,
                                                  ConsentKind::Stopped, ConsentKind::Lapsed};
  if (*raw < kByWire.size()) return {kByWire[*raw], 0};
  return {ConsentKind::Unrecognized, *raw};
}

void hosting_consent_actions(HostingStatus& status, const json::Value* actions) {
  const json::Array* items = actions ? actions->as_array() : nullptr;
  // An oversized list is ignored whole, leaving both permissions as they were, unlike
  // collect_texts, which reads the leading part.
  if (!items || items->empty() || items->size() > kHostingListLimit) return;
  for (const json::Value& item : *items) {
    const std::string* word = item.as_string();
    if (!word) continue;
    if (*word == "revoke") status.can_revoke = true;
    if (*word == "ask_again") status.can_ask_again = true;
  }
}

SessionField hosting_session(const json::Value* session) {
  if (!session || session->is_null()) return {SessionKind::Absent, {}};
  const std::string* text = session->as_string();
  // An overlong session is rejected and not cut, because consent_request sends the value back to
  // the daemon and a shortened one would name something else.
  if (!text || text->size() > kHostingSessionLimit) return {SessionKind::Invalid, {}};
  return {SessionKind::Value, *text};
}

ScreenLock hosting_screen_lock(const json::Value* value) {
  const std::optional<bool> locked = value ? value->as_bool() : std::nullopt;
  // A missing or non-boolean value stays Unknown, so it is not mistaken for an unlocked screen.
  if (!locked) return ScreenLock::Unknown;
  return *locked ? ScreenLock::Locked : ScreenLock::Unlocked;
}

}  // namespace

std::vector<std::string> collect_texts(const json::Value* value, size_t limit) {
  std::vector<std::string> texts;
  const json::Array* items = value ? value->as_array() : nullptr;
  if (!items) return texts;
  // The bound counts entries looked at, not texts kept, so entries that are not strings use it up
  // too.
  const size_t looked_at = std::min(items->size(), kHostingListLimit);
  for (size_t i = 0; i < looked_at; ++i) {
    if (const std::string* text = (*items)[i].as_string()) texts.push_back(truncate_text(*text, limit));
  }
  return texts;
}

// A value that is not a string counts as Absent; only a string with an unfamiliar word is
// Unrecognized.
AccessWord parse_access_word(const json::Value* value) {
  const std::string* word = hosting_string(value);
  if (!word) return AccessWord::Absent;
  if (*word == "off") return AccessWord::Off;
  if (*word == "owner") return AccessWord::Owner;
  if (*word == "admin") return AccessWord::Admin;
  if (*word == "member") return AccessWord::Member;
  return AccessWord::Unrecognized;
}

uint8_t backend_family(const DesktopBackend& backend) {
  if (backend.kind == BackendKind::Wayland) return 0;
  if (backend.kind == BackendKind::X11) return 1;
  // Null, Unsupported and Other all share this family.
  return 2;
}

// For the mask 4610, which is 2 + 512 + 4096, bit 1 gives DaemonRunsAsRoot, and the unnamed bits 9
// and 12 give one Unrecognized blocker holding 4608. A zero mask gives an empty list.
std::vector<HostBlocker> host_blockers_of_bits(uint64_t bits) {
  std::vector<HostBlocker> blockers;
  uint64_t named = 0;
  for (const auto& [bit, kind] : kNamedBlockerBits) {
    const uint64_t mask = uint64_t{1} << bit;
    named |= mask;
    if (bits & mask) blockers.push_back(HostBlocker{kind, 0});
  }
  if (const uint64_t rest = bits & ~named) blockers.push_back(HostBlocker{BlockerKind::Unrecognized, rest});
  return blockers;
}

// Accepts null or a non-object and then returns the default status, so a caller may pass the
// result of a lookup directly.
EncoderStatus decode_encoder_status(const json::Value* host) {
  EncoderStatus encoder;
  if (!host || !host->is_object()) return encoder;
  if (const json::Value* kind = host->find("encoder")) {
    // An explicit null gives the Null kind, a missing key leaves the default, and a value that is
    // neither null nor a string gives Other with no text.
    encoder.encoder = kind->is_null() ? Worded<EncoderKind>{EncoderKind::Null, {}}
                                      : hosting_word(kind->as_string(), kEncoderWords, EncoderKind::Other, kHostingWordLimit);
  }
  if (const json::Value* info = host->find("encoder_info"); info && info->is_object()) {
    // A text cut to its limit ends in "…", so it never equals a known word:
    // comparing the whole text first is the same as cutting first.
    if (const std::string* source = hosting_string(info->find("source"))) {
      encoder.encoder_source = hosting_word(source, kEncoderSourceWords, EncoderSourceKind::Other, kHostingWordLimit);
    }
    encoder.encoder_path = hosting_text(info->find("path"), kHostingTextLimit);
    encoder.encoder_version = hosting_text(info->find("version"), kHostingWordLimit);
    encoder.rejected_system_versions = collect_texts(info->find("rejected_system_versions"), kHostingWordLimit);
  }
  if (const std::string* reason = hosting_string(host->find("software_reason"))) {
    encoder.software_reason = hosting_word(reason, kSoftwareReasonWords, SoftwareReasonKind::Other, kHostingReasonLimit);
  }
  if (const json::Value* download = host->find("openh264_download"); download && download->is_object()) {
    // The record exists whenever the object does, even an empty one, which then has state Other
    // and zero counts. Its presence alone thus says nothing about progress.
    OpenH264Download& record = encoder.openh264_download.emplace();
    record.state = hosting_word(hosting_string(download->find("state")), kDownloadStateWords, DownloadState::Other, kHostingWordLimit);
    record.attempts = hosting_count(download->find("attempts"));
    record.retry_in_seconds = hosting_count(download->find("retry_in_seconds"));
    record.diagnostic = hosting_text(download->find("diagnostic"), kHostingTextLimit);
    record.attribution = hosting_text(download->find("attribution"), kHostingTextLimit);
    record.license = hosting_text(download->find("license"), kHostingLicenseLimit);
  }
  encoder.encoder_probe_diagnostics = collect_texts(host->find("encoder_probe_diagnostics"), kHostingTextLimit);
  return encoder;
}

std::optional<HostingStatus> decode_hosting_status(const json::Value& reply) {
  if (!reply.is_object()) return std::nullopt;
  // Only a string other than "status" rejects the reply; a missing kind, or one that is not a
  // string, is accepted.
  if (const json::Value* kind = reply.find("kind"); kind && kind->is_string() && *kind->as_string() != "status") {
    return std::nullopt;
  }
  const json::Value* services = reply.find("services");
  // A services value of the wrong type is treated as missing, so lookups fall back to the top
  // level of the reply.
  if (services && !services->is_object()) services = nullptr;
  // The services object wins whenever it has the key, even with a value of the wrong type.
  const auto service_value = [&](std::string_view key) -> const json::Value* {
    if (services) {
      if (const json::Value* value = services->find(key)) return value;
    }
    return reply.find(key);
  };
  // Only a literal true switches a flag on; missing and mistyped values read as false.
  const auto flag = [&](std::string_view key) {
    const json::Value* value = service_value(key);
    return value && value->as_bool().value_or(false);
  };

  HostingStatus status;
  status.desktop = flag("desktop");
  status.desktop_hosting = flag("desktop_hosting");
  status.desktop_screen_recording = flag("desktop_screen_recording");
  status.desktop_control = flag("desktop_control");
  status.desktop_accessibility = flag("desktop_accessibility");
  status.shell = flag("shell");
  status.files = flag("files");
  if (const json::Value* access = reply.find("access"); access && access->is_object()) {
    status.access_desktop = parse_access_word(access->find("desktop"));
    status.access_shell = parse_access_word(access->find("shell"));
    status.access_files = parse_access_word(access->find("files"));
    status.access_files_write = parse_access_word(access->find("files_write"));
  }

  const json::Value* host = service_value("desktop_host");
  // Without a host object the flags and access words are still returned, and the host fields keep
  // their defaults.
  if (!host || !host->is_object()) return status;

  if (const json::Value* blockers = host->find("blockers")) {
    status.blocker_bits = blockers->as_u64().value_or(kAllBlockerBits);
  }
  // The backend must be set before the control limit, which reads it, and the mask before the
  // blockers and audio, which are derived from it.
  status.backend = hosting_backend(*host);
  status.blockers = host_blockers_of_bits(status.blocker_bits);
  status.control_limit = hosting_control_limit(status, *host);
  status.audio = hosting_audio(*host, status.blocker_bits);
  status.blocker_reasons = collect_texts(host->find("blocker_reasons"), kHostingTextLimit);
  status.diagnostic = hosting_text(host->find("diagnostic"), kHostingTextLimit);
  status.portal_detail = hosting_text(host->find("portal_detail"), kHostingTextLimit);
  status.consent = hosting_consent(host->find("consent"));
  hosting_consent_actions(status, host->find("consent_actions"));
  if (const json::Value* rev = host->find("consent_rev")) {
    // A revision above the limit is dropped like a missing one. consent_request then returns
    // nothing, so neither consent button is offered.
    if (const std::optional<uint64_t> value = rev->as_u64(); value && *value <= kConsentRevLimit) {
      status.consent_rev = value;
    }
  }
  status.session = hosting_session(host->find("session"));
  status.screen_locked = hosting_screen_lock(host->find("screen_locked"));
  if (const json::Value* version = host->find("portal_screencast_version")) {
    status.portal_screencast_version = version->as_u64();
  }
  status.encoder = decode_encoder_status(host);
  return status;
}

}  // namespace corvanta::app::texts
