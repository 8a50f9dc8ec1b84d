#include "sim/desktop/desktop_host.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "sim/desktop/encoders.hpp"
#include "sim/desktop/nal_units.hpp"
#include "sim/desktop/viewer_reader.hpp"

namespace corvanta::sim::desktop {

namespace {

using nlohmann::ordered_json;

constexpr int kPollMs = 20;

// End reasons this host sends on its own.
constexpr std::uint16_t kEndIncompatible = 6;
constexpr std::uint16_t kEndEncoderStopped = 10;
constexpr std::uint16_t kEndNoCommonFormat = 13;

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string text_of(const ordered_json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string refused_text(const std::optional<std::string>& code, std::string_view message) {
  ordered_json j = {{"kind", "desktop_refused"}};
  if (code) j["code"] = *code;
  j["message"] = message;
  return text_of(j);
}

// Writes the reply line that ends the line phase, then `after` (record bytes).
// Without a reply fault both go out in one write.
bool send_reply(int fd, HostContext& context, const std::string& reply, std::string_view after = {}) {
  if (context.deliver_reply) return context.deliver_reply(reply) && send_all(fd, after);
  return send_all(fd, reply + "\n" + std::string(after));
}

std::string_view refusal_message(std::string_view code) {
  if (code == "self") return "This device cannot view its own desktop.";
  if (code == "unreachable") return "The peer is not reachable.";
  if (code == "refused") return "The peer does not share its desktop with this device.";
  if (code == "pairing") return "No open desktop stream has this pairing.";
  return "The desktop stream was refused.";
}

void sleep_ms(std::uint64_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint64_t>(ms, 1ULL << 32)));
}

// A payload of `kind` that breaks its decoding rules, yet stays within the kind's size limit.
std::string undecodable_payload(std::uint8_t kind, const Description& description) {
  switch (kind) {
    case kind::kDescription:  // the display count byte is missing
      return encode_description(description).substr(0, 11);
    case kind::kVideoFormat: {  // a codec that does not exist
      VideoFormat f{description.stream_id, Codec::H264, 640, 360, "", "\x67", "\x68"};
      std::string payload = encode_video_format(f);
      payload[4] = 3;
      return payload;
    }
    case kind::kVideoFrame: {  // a key flag of 2
      std::string data = "\x00\x00\x00\x01\x65";
      std::string payload = encode_video_frame({1, 0, description.stream_id, description.generation, true, data});
      payload[24] = 2;
      return payload;
    }
    default:  // generation change or session end one byte short
      return std::string(4, '\0');
  }
}

class VideoSession {
 public:
  VideoSession(int fd, std::string buffered, HostContext& context, std::shared_ptr<StreamShared> shared)
      : fd_(fd),
        script_(context.script),
        shared_(std::move(shared)),
        description_(script_.description),
        reader_(fd, std::move(buffered), context.journal),
        done_(script_.actions.size(), false) {
    publish_identity();
  }

  void run(bool description_sent) {
    granted_at_ = std::chrono::steady_clock::now();
    if (!description_sent) send(kind::kDescription, encode_description(description_));
    warm_up_encoder();
    while (running_) {
      run_due_actions();
      if (!running_) break;
      while (running_) {
        auto record = reader_.next(encoder_ ? 0 : kPollMs);
        if (!record) break;
        handle_viewer_record(*record);
      }
      if (!running_ || reader_.ended()) break;
      if (!encoder_) continue;
      EncodedBuffer buffer;
      switch (encoder_->pull(kPollMs, buffer)) {
        case Pulled::Buffer:
          // A warm encoder's pictures before the start record go nowhere.
          if (started_) send_unit(buffer);
          break;
        case Pulled::Timeout: break;
        case Pulled::End:
          end_session(kEndEncoderStopped);
          break;
      }
    }
  }

 private:
  void publish_identity() {
    std::lock_guard lock(shared_->mutex);
    shared_->stream_id = description_.stream_id;
    shared_->generation = description_.generation;
    shared_->changed.notify_all();
  }

  void send(std::uint8_t kind, std::string_view payload) {
    if (running_ && !send_all(fd_, frame_record(kind, payload))) running_ = false;
  }

  void end_session(std::uint16_t reason, std::uint8_t byte = 0, std::uint16_t detail = 0) {
    send(kind::kSessionEnd, encode_session_end(reason, byte, detail));
    running_ = false;
  }

  void handle_viewer_record(const ViewerRecord& record) {
    if (record.kind == kind::kStart) {
      auto start = decode_start(record.payload);
      if (!start) return end_session(kEndIncompatible);
      bool h265 = start->h265_allowed() && script_.codec != CodecPreference::H264;
      if (!start->h265_allowed() && script_.codec == CodecPreference::H265Only) {
        return end_session(kEndNoCommonFormat);
      }
      VideoSettings wanted = settings_;
      wanted.codec = h265 ? Codec::H265 : Codec::H264;
      wanted.width = start->width & ~1U;
      wanted.height = start->height & ~1U;
      wanted.fps = start->fps;
      wanted.bitrate_kbps = start->bitrate_kbps;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->audio_wanted = start->audio_wanted();
        shared_->changed.notify_all();
      }
      const bool started_before = started_;
      const bool warm = !started_ && encoder_ && wanted.codec == settings_.codec && wanted.width == settings_.width &&
                        wanted.height == settings_.height && wanted.fps == settings_.fps;
      settings_ = wanted;
      started_ = true;
      if (warm) {
        // The encoder started at the grant already runs at this size and rate:
        // the session begins at its next key frame instead of a new encoder's first.
        encoder_->set_bitrate(settings_.bitrate_kbps);
        begin_encoded_stream();
        encoder_->force_key_frame();
        return;
      }
      // A warm encoder that guessed wrong is stopped only once the new one's
      // first frame is out: stopping an encoder waits for its threads.
      if (!started_before) unused_encoder_ = std::move(encoder_);
      restart_encoder();
    } else if (record.kind == kind::kSetViewport && encoder_ && started_) {
      auto viewport = decode_viewport(record.payload);
      if (!viewport) return;
      settings_.width = std::max(16U, (std::uint32_t{viewport->width} * viewport->scale / 100) & ~1U);
      settings_.height = std::max(16U, (std::uint32_t{viewport->height} * viewport->scale / 100) & ~1U);
      restart_encoder();
    }
  }

  void restart_encoder() {
    encoder_.reset();
    auto started = start_video_encoder(settings_);
    if (!started) {
      std::fprintf(stderr, "corvanta-sim: desktop: %s\n", started.error().c_str());
      return end_session(kEndEncoderStopped);
    }
    encoder_ = std::move(*started);
    begin_encoded_stream();
  }

  // What is sent from now on starts with a format and a key frame, on a fresh clock.
  void begin_encoded_stream() {
    encoder_origin_us_ = shared_->media_now_us();
    first_pts_us_.reset();
    parameter_sets_ = {};
    format_due_ = true;
  }

  // A daemon keeps its screen encoder ready: the stream starts as the
  // description suggests (the main display's size at 60 frames a second), so
  // the first key frame is out soon after the viewer's start record, which
  // keeps it when it asks for the same and replaces it otherwise.
  void warm_up_encoder() {
    if (script_.codec == CodecPreference::H265Only || !(description_.flags & description_flag::kDisplayOffered) ||
        description_.displays.empty()) {
      return;
    }
    const auto main = std::find_if(description_.displays.begin(), description_.displays.end(),
                                   [](const Display& d) { return d.primary; });
    const Display& display = main != description_.displays.end() ? *main : description_.displays.front();
    if (display.width < 16 || display.height < 16 || display.width > 3840 || display.height > 3840) return;
    settings_.codec = Codec::H264;
    settings_.width = display.width & ~1U;
    settings_.height = display.height & ~1U;
    settings_.fps = 60;
    auto started = start_video_encoder(settings_);
    if (started) encoder_ = std::move(*started);
  }

  // After a change of identity the stream restarts at a key frame with its format.
  void restart_at_key_frame() {
    format_due_ = true;
    if (encoder_) encoder_->force_key_frame();
  }

  void send_unit(const EncodedBuffer& buffer) {
    AccessUnit unit = convert_access_unit(settings_.codec, buffer.bytes);
    if (!unit.vps.empty()) parameter_sets_.vps = unit.vps;
    if (!unit.sps.empty()) parameter_sets_.sps = unit.sps;
    if (!unit.pps.empty()) parameter_sets_.pps = unit.pps;
    if (format_due_) {
      if (!unit.key) return;  // frames before the key frame cannot be decoded
      VideoFormat format{description_.stream_id, settings_.codec, settings_.width, settings_.height,
                         settings_.codec == Codec::H265 ? parameter_sets_.vps : "", parameter_sets_.sps,
                         parameter_sets_.pps};
      send(kind::kVideoFormat, encode_video_format(format));
      format_due_ = false;
    }
    // Encoders may shift their output times (x264enc by 1000 hours), so only the steps count.
    if (!first_pts_us_) first_pts_us_ = buffer.pts_us;
    std::uint64_t since_start = buffer.pts_us >= *first_pts_us_ ? buffer.pts_us - *first_pts_us_ : 0;
    send(kind::kVideoFrame, encode_video_frame({++sequence_, encoder_origin_us_ + since_start,
                                                description_.stream_id, description_.generation, unit.key,
                                                unit.data}));
    ++frames_sent_;
    unused_encoder_.reset();
  }

  void run_due_actions() {
    auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - granted_at_).count());
    for (std::size_t i = 0; i < script_.actions.size() && running_; ++i) {
      const DesktopAction& a = script_.actions[i];
      if (done_[i]) continue;
      bool due = a.at_frame ? frames_sent_ >= *a.at_frame : elapsed >= *a.at_ms;
      if (!due) continue;
      done_[i] = true;
      perform(a);
    }
  }

  void perform(const DesktopAction& a) {
    const std::string& what = a.action;
    if (what == "generation") {
      const std::uint32_t refused = a.generation.value_or(description_.generation + 1);
      description_.generation = refused;
      const bool describe = a.describe && refused < std::numeric_limits<std::uint32_t>::max();
      // The viewer holds the announced generation back until a description of
      // a newer one arrives, so the stream resumes at the next generation and
      // describes it before any format, frame or sound of it.
      if (describe) {
        send(kind::kGenerationChange, encode_generation_change(refused, a.code));
        description_.generation = refused + 1;
        publish_identity();
        send(kind::kDescription, encode_description(description_));
      } else {
        publish_identity();
        send(kind::kGenerationChange, encode_generation_change(refused, a.code));
      }
      restart_at_key_frame();
    } else if (what == "description") {
      Description next = a.description;
      next.stream_id = a.stream_id.value_or(description_.stream_id);
      next.generation = a.generation.value_or(description_.generation + 1);
      description_ = std::move(next);
      publish_identity();
      send(kind::kDescription, encode_description(description_));
      restart_at_key_frame();
    } else if (what == "format_size") {
      settings_.width = a.width & ~1U;
      settings_.height = a.height & ~1U;
      if (encoder_) restart_encoder();
    } else if (what == "end") {
      end_session(a.reason, a.byte, a.detail);
    } else if (what == "stall") {
      // Frames keep coming from the live encoder and go out in a burst afterwards, as after a network stall.
      sleep_ms(a.ms);
    } else if (what == "oversize") {
      send_all(fd_, ByteWriter().u8(a.kind).u32(record_size_limit(a.kind) + 1).take());
      while (!reader_.ended()) reader_.next(kPollMs);
      running_ = false;
    } else if (what == "undecodable") {
      send(a.kind, undecodable_payload(a.kind, description_));
    } else if (what == "unknown_kind") {
      send(a.kind, std::string(a.bytes, '\xA5'));
    } else if (what == "close") {
      running_ = false;
    }
  }

  int fd_;
  const DesktopScript& script_;
  std::shared_ptr<StreamShared> shared_;
  Description description_;
  ViewerReader reader_;
  std::vector<bool> done_;
  bool running_ = true;
  std::chrono::steady_clock::time_point granted_at_;
  VideoSettings settings_;
  std::unique_ptr<Encoder> encoder_;
  std::unique_ptr<Encoder> unused_encoder_;
  std::uint64_t encoder_origin_us_ = 0;
  std::optional<std::uint64_t> first_pts_us_;
  struct {
    std::string vps, sps, pps;
  } parameter_sets_;
  bool format_due_ = true;
  bool started_ = false;  // the viewer's start record arrived
  std::uint64_t sequence_ = 0;  // rises over the whole connection, across encoder restarts
  std::uint64_t frames_sent_ = 0;
};

AfterOpen serve_video(int fd, const std::function<std::string()>& take_buffered, const OpenRequest& request,
                      HostContext& context) {
  const DesktopScript& script = context.script;
  std::optional<ScriptedReply> reply = script.reply;
  if (!reply && request.refusal) reply = ScriptedReply{"refused", request.refusal, std::string(refusal_message(*request.refusal))};
  std::shared_ptr<StreamShared> shared;
  if (!reply || reply->kind == "ok") {
    shared = context.hub.open(request.pairing);
    // A pairing token names one stream; a second open with it is refused.
    if (!shared) reply = ScriptedReply{"refused", "pairing", "The pairing is already in use."};
  }
  std::string infos;
  for (const std::string& relay : script.relays) infos += text_of({{"kind", "info"}, {"relay", relay}}) + "\n";
  if (!send_all(fd, infos)) {
    if (shared) context.hub.close(request.pairing);
    return AfterOpen::Close;
  }
  if (reply && reply->kind != "ok") {
    std::string text;
    if (reply->kind == "refused") text = refused_text(reply->code, reply->message);
    if (reply->kind == "error") text = text_of({{"kind", "error"}, {"message", reply->message}});
    if (reply->kind == "hello") text = text_of({{"kind", "hello"}, {"protocol_version", context.protocol_version}});
    return send_reply(fd, context, text) ? AfterOpen::KeepServing : AfterOpen::Close;
  }
  VideoSession session(fd, take_buffered(), context, shared);
  std::string first_record;
  if (script.first_record_with_ok) first_record = frame_record(kind::kDescription, encode_description(script.description));
  if (send_reply(fd, context, text_of({{"kind", "ok"}}), first_record)) session.run(script.first_record_with_ok);
  context.hub.close(request.pairing);
  return AfterOpen::Close;
}

AfterOpen serve_audio(int fd, const std::function<std::string()>& take_buffered, const OpenRequest& request,
                      HostContext& context) {
  const AudioScript& script = context.script.audio;
  std::shared_ptr<StreamShared> shared = context.hub.find(request.pairing);
  std::optional<ScriptedReply> reply = script.reply;
  if (!shared) reply = ScriptedReply{"refused", "pairing", std::string(refusal_message("pairing"))};
  if (reply && reply->kind != "ok") {
    return send_reply(fd, context, refused_text(reply->code, reply->message)) ? AfterOpen::KeepServing
                                                                               : AfterOpen::Close;
  }
  if (!send_reply(fd, context, text_of({{"kind", "ok"}}))) return AfterOpen::Close;
  ViewerReader reader(fd, take_buffered(), context.journal);
  auto stream_over = [&] {
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, std::chrono::milliseconds(kPollMs));
    return shared->closed;
  };
  auto audio_wanted = [&] {
    std::lock_guard lock(shared->mutex);
    return shared->audio_wanted;
  };
  // Sound flows only when the viewer's start record asked for it and can play it;
  // otherwise the connection idles until either side ends the stream.
  while (audio_wanted() != std::optional(true)) {
    if (stream_over() || reader.ended()) return AfterOpen::Close;
  }
  auto encoder = start_audio_encoder({});
  if (!encoder) {
    std::fprintf(stderr, "corvanta-sim: desktop audio: %s\n", encoder.error().c_str());
    return AfterOpen::Close;
  }
  std::uint64_t origin_us = shared->media_now_us();
  std::uint64_t sequence = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> announced;
  while (!reader.ended()) {
    EncodedBuffer buffer;
    Pulled pulled = (*encoder)->pull(kPollMs, buffer);
    if (pulled == Pulled::End) break;
    std::pair<std::uint32_t, std::uint32_t> identity;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->closed) break;
      identity = {shared->stream_id, shared->generation};
    }
    if (pulled == Pulled::Timeout) continue;
    std::string out;
    // A new stream identity gets a fresh format record, which the viewer accepts its packets under.
    if (announced != identity) {
      std::string head = (*encoder)->stream_header();
      out += frame_record(kind::kAudioFormat, encode_audio_format(identity.first, head.empty() ? default_opus_head() : head));
      announced = identity;
    }
    out += frame_record(kind::kAudioPacket, encode_audio_packet(sequence + 1, origin_us + sequence * kAudioPacketUs,
                                                                identity.first, identity.second, buffer.bytes));
    if (!send_all(fd, out)) break;
    ++sequence;
    if (script.close_after_packets && sequence >= *script.close_after_packets) break;
  }
  return AfterOpen::Close;
}

}  // namespace

AfterOpen serve_open_request(int fd, const std::function<std::string()>& take_buffered, const OpenRequest& request,
                             HostContext& context) {
  context.journal(request.line);
  return request.audio ? serve_audio(fd, take_buffered, request, context)
                       : serve_video(fd, take_buffered, request, context);
}

}  // namespace corvanta::sim::desktop
