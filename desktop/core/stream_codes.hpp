#pragma once
// The numbers of the desktop stream, named once: the record kinds of both
// directions, the bits and codes carried inside records, and the codes that
// the transport, the session queue and the media worker keep about a stream.
// Every value is exactly the byte on the wire or in the stored field.
//
// Codes kept in byte fields are plain enumerations inside a namespace of
// their own, so they compare with and fill those bytes as they stand; a code
// that is a type of its own is an enum class.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvanta::desktop {

// The first byte of a record frame.
namespace record_kind {
enum Kind : uint8_t {
  // Daemon to viewer, desktop connection (4, 5 and 10..14 are carried but
  // not interpreted).
  StreamDescription = 1,
  VideoFormat = 2,
  VideoFrame = 3,
  GenerationChange = 6,
  SessionEnd = 7,
  // Daemon to viewer, audio connection.
  AudioFormat = 8,
  AudioPacket = 9,
  // Viewer to daemon.
  Start = 16,
  EmptyControl = 17,
  Marker = 18,
  Pointer = 19,
  Button = 20,
  Scroll = 21,
  Key = 22,
  Text = 23,
  SetStream = 24,
  FieldsControl = 25,
  SurfaceAck = 26,
  ByteControl = 27,
  Gesture = 28,
  SetViewport = 29,
  WideControl = 30,
};

// The daemon's kinds are 1..14 and the viewer's 16..30; kinds 0, 15 and
// above 30 are unknown to this build.
inline constexpr uint8_t kLastDaemonKind = 14;

constexpr bool is_daemon_kind(uint8_t kind) { return kind >= StreamDescription && kind <= kLastDaemonKind; }
constexpr bool is_viewer_kind(uint8_t kind) { return kind >= Start && kind <= WideControl; }
constexpr bool is_known(uint8_t kind) { return is_daemon_kind(kind) || is_viewer_kind(kind); }

// The records that steer the stream: the transport and the session queue
// decode them as they arrive.
constexpr bool is_control(uint8_t kind) {
  return kind == StreamDescription || kind == GenerationChange || kind == SessionEnd;
}
}  // namespace record_kind

// Bits of the stream description's flags byte (bits 1 and 5 are the
// engine's, passed on unchanged).
namespace description_flag {
enum Bit : uint8_t {
  Accepted = 0x01,        // the host takes the viewer's viewport offers
  DisplayOffered = 0x04,  // the host offers its display; with displays listed, input may flow
  Control = 0x18,         // bits 3 and 4, both set: the host takes control input
  TakesInput = 0x1C,      // bits 2, 3 and 4 together: the stream accepts input
  AudioOffered = 0x20,
  ByteControlAllowed = 0x40,  // the one-byte control record (kind 27) may be sent
  ReservedFollows = 0x80,     // an 8-byte reserved field follows the display entries
};
}  // namespace description_flag

// Tags of the stream description's extension fields; other tags are skipped.
namespace extension_tag {
enum Tag : uint8_t {
  InputCapabilities = 1,
  Tag2 = 2,  // a u32 whose bit 0 is carried for the engine
};
}  // namespace extension_tag

// Bits of the start record's flags byte.
namespace start_flag {
enum Bit : uint8_t {
  Always = 0x81,  // bits 0 and 7, set in every start record
  ShowCursor = 0x02,
  ViewOnly = 0x04,
  H265Allowed = 0x08,
  Audio = 0x10,  // the viewer's settings play sound
  AudioRequested = 0x20,
  AudioFlag = 0x40,  // the host entry's audio flag
};
}  // namespace start_flag

// The video format record's codec byte.
enum class VideoCodec : uint8_t { H264 = 1, H265 = 2 };

constexpr std::optional<VideoCodec> video_codec_from_wire(uint8_t codec) {
  switch (codec) {
    case static_cast<uint8_t>(VideoCodec::H264): return VideoCodec::H264;
    case static_cast<uint8_t>(VideoCodec::H265): return VideoCodec::H265;
    default: return std::nullopt;
  }
}

// The audio format record's codec byte; only Opus plays.
namespace audio_codec {
enum Codec : uint8_t { Unplayable = 1, Opus = 2 };
}  // namespace audio_codec

// The generation change's code byte, why the host hides its screen; a byte
// above the last reads as `Unspecified`.
namespace hidden_screen {
enum Why : uint8_t {
  Unspecified = 0,
  Locked = 1,
  OtherUser = 2,
  NoDesktopSession = 3,
  RecordingOff = 4,
  Asleep = 5,
  SecurityPrompt = 6,
};
}  // namespace hidden_screen
inline constexpr uint8_t kLastGenerationCode = hidden_screen::SecurityPrompt;

// The session end record's reason (the end reasons of the viewer's texts);
// a value above the last reads as `Unexpected`.
namespace end_reason {
enum Reason : uint8_t {
  Unexpected = 0,
  ConnectionLost = 1,
  HostBusy = 2,
  NotAvailable = 3,
  SetupNeeded = 4,
  NotAllowed = 5,
  IncompatibleVersions = 6,
  InputRejected = 7,
  PermissionRevoked = 8,
  DisplayUnavailable = 9,
  EncoderStopped = 10,
  RestartNeeded = 11,
  ViewOnly = 12,  // the host withdrew input; the picture keeps coming
  NoCommonVideoFormat = 13,
  TakenOver = 14,
};
inline constexpr uint8_t kLastReason = TakenOver;
}  // namespace end_reason

// The high byte of a session end's detail (payload byte 3): 1..6 name who
// ended the session, and 6 makes a view-only end the session's end.
namespace end_detail {
inline constexpr uint8_t kFirstSource = 1;
inline constexpr uint8_t kLastSource = 6;
inline constexpr uint8_t kEndsSession = 6;
inline constexpr size_t kSourceOffset = 3;

constexpr bool names_source(uint8_t high) { return high >= kFirstSource && high <= kLastSource; }
}  // namespace end_detail

// The phase byte of scroll and gesture records, one bit each.
namespace input_phase {
enum Phase : uint8_t {
  Begin = 1,
  Update = 2,
  End = 4,
  Cancel = 8,  // the end a release of everything held sends
};

constexpr bool ends(uint8_t phase) { return phase == End || phase == Cancel; }
}  // namespace input_phase

// The gesture kind byte of gesture records. The encoder takes 0..7; the
// viewer begins and releases only 1..7. Kinds other than zoom have no name here.
namespace gesture_kind {
enum Kind : uint8_t { Zoom = 1 };
inline constexpr uint8_t kFirstKind = 1;
inline constexpr uint8_t kLastKind = 7;

constexpr bool is_begun_kind(uint8_t kind) { return kind >= kFirstKind && kind <= kLastKind; }

// The permission class a gesture is checked under: 0 for kinds 1 and 5, 1
// for kinds 3 and 6, 2 for kind 7; the other kinds are never sent.
constexpr std::optional<uint8_t> check_class(uint8_t kind) {
  switch (kind) {
    case Zoom: case 5: return 0;
    case 3: case 6: return 1;
    case 7: return 2;
    default: return std::nullopt;
  }
}
}  // namespace gesture_kind

// The button byte of button records.
namespace pointer_button {
enum Button : uint8_t { Primary = 0, Secondary = 1, Middle = 2 };
inline constexpr uint8_t kLastButton = Middle;
}  // namespace pointer_button

// Modifier bits of key records; the encoder accepts any value below 64.
enum : uint16_t {
  kModifierShift = 1,
  kModifierControl = 2,
  kModifierOption = 4,
  kModifierCommand = 8,
  kModifierCapsLock = 16,
};

// How an open ended, as the transport reports it; also the status codes 0..11.
enum class DesktopOpenOutcome : uint8_t {
  Open = 0,
  SelfPeer = 1,
  NoSession = 2,
  DirectOnlyLocal = 3,
  DirectOnlyRemote = 4,
  Refused = 5,
  Unreachable = 6,
  ProtocolViolation = 7,
  Pairing = 8,
  Unrecognized = 9,
  DaemonIncompatible = 10,
  TransportLost = 11,
};

// The status codes a transport posts about its stream: 0..11 are the
// `DesktopOpenOutcome` of a failed open (0 is never posted); the session
// pump turns any code above `Ended` into `AudioEnded`.
namespace stream_status {
enum Code : uint8_t {
  Granted = 12,
  Ended = 13,  // ends the stream like a failed open; no transport posts it
  AudioEnded = 14,
  AudioRunning = 15,
};
inline constexpr uint8_t kLastOpenOutcome = static_cast<uint8_t>(DesktopOpenOutcome::TransportLost);

constexpr uint8_t of(DesktopOpenOutcome outcome) { return static_cast<uint8_t>(outcome); }
// Every failed open and a lost stream.
constexpr bool ends_stream(uint8_t code) { return code <= kLastOpenOutcome || code == Ended; }
}  // namespace stream_status

// Why the session queue's control state last changed.
namespace control_kind {
enum Kind : uint8_t {
  GenerationChange = 0,
  NoInput = 1,  // a description that grants no input
  SessionEnd = 2,
  Undecodable = 3,  // a control record that cannot be decoded
  Closed = 4,
  Exhausted = 5,  // the change count ran out
  Unset = 255,
};
}  // namespace control_kind

// Whether a host's decoded frame is out with the presenter.
namespace frame_state {
enum State : uint8_t { Empty = 0, Out = 1 };
}  // namespace frame_state

// The one-byte failure code shared by the decoder, the video stream state and
// the media worker.
enum class DecoderError : uint8_t {
  Unsupported = 0,
  InvalidData = 1,
  DeviceLost = 2,
  DecodeFailed = 3,
  Cancelled = 4,
  DeviceRestarted = 5,
};

// Stands for success or health wherever a decoder code is stored.
inline constexpr uint8_t kDecoderHealthy = 255;

constexpr uint8_t decoder_code(DecoderError error) { return static_cast<uint8_t>(error); }

// An audio worker's failure byte while it has not failed.
inline constexpr uint8_t kNoAudioFailure = 255;

}  // namespace corvanta::desktop
