/*
 * Runs the two reading threads of a viewer session. The video thread connects, says hello, marks
 * the session streaming and starts a writer and an audio thread, then reads records until the
 * connection or the sink ends. A known record first changes the shared fields under the state lock
 * and is then handed to the sink. The audio thread opens a connection of its own, and its end does
 * not end the video. Sockets sit in slots of the shared fields, and the video thread waits for the
 * writer before it lets its own socket go.
 */
#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/base/log.hpp"
#include "desktop/core/daemon_records.hpp"
#include "desktop/core/desktop_connection.hpp"
#include "desktop/core/record_reader.hpp"
#include "desktop/session/transport_threads.hpp"

namespace corvanta::viewer {
namespace {

using desktop::DesktopConnection;

void log_connection_line(const std::string& text) {
  logging::write(logging::Component::Desktop, logging::Severity::Info, text);
}

// Returns a reference into the shared fields, so callers hold the state lock for as long as they
// use it.
std::shared_ptr<SocketHandle>& slot_of(TransportFields& f, SocketSlot slot) {
  return slot == SocketSlot::Video ? f.video_socket : f.audio_socket;
}

// A session end whose detail's high byte names who ended it.
bool ends_with_detail(const DesktopRecord& record) {
  bool daemon_ended = false;
  desktop::note_session_end_detail(daemon_ended, record.kind, record.payload);
  return daemon_ended;
}

std::string detail_text(const DesktopRecord& record) {
  char text[8];
  // Byte 3 goes first: 0x01 and 0x0a print as 0x010a, six characters and a terminator in a buffer
  // of eight.
  std::snprintf(text, sizeof text, "0x%02x%02x", record.payload[3], record.payload[4]);
  return text;
}

// Decoded outside the state lock: a description may be 16 KiB.
std::optional<desktop::DaemonRecord> decode_control_record(const DesktopRecord& record) {
  if (!desktop::record_kind::is_control(record.kind)) return std::nullopt;
  return desktop::decode_daemon_record(record.kind, record.payload);
}

// What a control record of the desktop connection changes about input
// (state lock held): input held on the host is let go of whenever the stream
// stops taking it.
void apply_control_record(TransportFields& f, std::optional<desktop::DaemonRecord> decoded) {
  if (!decoded) return;
  if (auto* description = std::get_if<desktop::daemon_record::StreamDescription>(&*decoded)) {
    namespace flag = desktop::description_flag;
    bool input_flag = (description->flags & flag::DisplayOffered) != 0;
    bool listed = !description->displays.empty();
    bool controllable = (description->flags & flag::Control) == flag::Control;
    if (!(input_flag && listed && controllable)) clear_input(f);
    // A hold ends only with a description newer than the generation that set it: with
    // hold_generation at 5, generation 5 leaves input held and 6 lifts the hold. These checks come
    // before the move below, which gives the display list away.
    if (input_flag && listed && f.input_held && description->generation > f.hold_generation) f.input_held = false;
    f.description = std::move(*description);
  } else if (auto* change = std::get_if<desktop::daemon_record::GenerationChange>(&*decoded)) {
    // While input is held the mark can only rise: held at 5, a change to 4 keeps 5 and a change to
    // 7 makes it 7. Without a hold the new generation is taken as it is, even when lower.
    f.hold_generation = f.input_held ? std::max(f.hold_generation, change->generation) : change->generation;
    f.input_held = true;
    clear_input(f);
  } else if (auto* end = std::get_if<desktop::daemon_record::SessionEnd>(&*decoded)) {
    if (end->reason == desktop::end_reason::ViewOnly) {
      f.input_refused = true;
      clear_input(f);
    }
  }
}

void log_read_error(std::string_view role, const desktop::RecordReadError& error) {
  // The line already carries the diagnostic prefix.
  if (auto line = desktop::record_read_error_line(role, error)) {
    log_connection_line(line->substr(logging::prefix(logging::Component::Desktop).size()));
  }
}

}  // namespace

// Storing the handle and testing `closing` happen under one lock, so a thread that sets `closing`
// under that lock either finds the socket in its slot or makes this call shut it down. On false
// the slot is untouched.
bool register_socket(TransportShared& shared, const std::shared_ptr<SocketHandle>& handle, SocketSlot slot) {
  {
    std::lock_guard lock(shared.state_mutex);
    if (!shared.fields.closing) {
      slot_of(shared.fields, slot) = handle;
      return true;
    }
  }
  desktop::shutdown_desktop_socket(*handle);
  return false;
}

// Empties the slot only if it still holds this very socket. The caller's reference goes last and
// outside the lock, so if it is the final one the handle is destroyed without the state mutex
// held.
void release_socket(TransportShared& shared, SocketSlot slot, std::shared_ptr<SocketHandle>& handle) {
  {
    std::lock_guard lock(shared.state_mutex);
    auto& held = slot_of(shared.fields, slot);
    if (held == handle) held.reset();
  }
  handle.reset();
}

void run_desktop_transport(TransportHandle shared) {
  TransportShared& t = *shared;
  std::shared_ptr<SocketHandle> video;
  std::unique_ptr<DesktopConnection> connection;
  bool granted = false;

  if (auto connected = t.connect(); !connected) {
    fail_transport_open(t, desktop::desktop_open_outcome(connected.error()));
  } else {
    video = std::make_shared<SocketHandle>(std::move(*connected));
    if (register_socket(t, video, SocketSlot::Video)) {
      connection = std::make_unique<DesktopConnection>(video);
      auto reply = desktop::desktop_hello(*connection, desktop::desktop_open_request(t.peer_id, t.pairing_token));
      DesktopOpenOutcome outcome = reply ? desktop::desktop_open_outcome(*reply)
                                         : desktop::desktop_open_outcome(reply.error());
      if (outcome != DesktopOpenOutcome::Open) {
        fail_transport_open(t, outcome);
        release_socket(t, SocketSlot::Video, video);
      } else {
        {
          std::lock_guard lock(t.state_mutex);
          t.fields.relay = connection->relay;
        }
        {
          std::lock_guard lock(t.state_mutex);
          TransportFields& f = t.fields;
          // A close may have come in during the hello, so `closing` is tested again before the
          // session becomes streaming.
          if (!f.closing) {
            f.state = TransportState::Streaming;
            // Both threads are counted, and the writer marked alive, before they start. Otherwise
            // the wait for the writer further down could pass before it had run.
            f.live_threads += 2;
            f.writer_alive = true;
            granted = true;
          }
        }
        t.changed.notify_all();
        if (!granted) release_socket(t, SocketSlot::Video, video);
      }
    }
  }

  if (granted) {
    // Posted before the audio thread exists, so its AudioEnded cannot be posted ahead of Granted.
    post_transport_event(t, desktop::stream_status::Granted);
    // The closures hand their references on, so each is dropped when its thread's body ends.
    start_desktop_thread("desktop-writer", [shared, video]() mutable {
      run_desktop_writer(std::move(shared), std::move(video));
    });
    start_desktop_thread("desktop-audio", [shared]() mutable { run_desktop_audio(std::move(shared)); });

    for (;;) {
      auto record = desktop::read_desktop_record(*connection);
      if (!record) {
        log_read_error("video", record.error());
        break;
      }
      t.sink->on_video_record(*record, t.instance);
      if (!desktop::record_kind::is_known(record->kind)) {
        log_connection_line("skipping record kind=" + std::to_string(record->kind) + " newer than this build");
        continue;
      }
      bool daemon_ended = ends_with_detail(*record);
      if (daemon_ended) log_connection_line("daemon ended the session: detail=" + detail_text(*record));
      auto decoded = decode_control_record(*record);
      {
        // The fields change before the sink gets the record, so code run by the sink finds the
        // input state that belongs to it.
        TransportLock lock(t);
        if (daemon_ended) lock->daemon_ended = true;
        apply_control_record(*lock, std::move(decoded));
      }
      DeliverResult delivered = t.sink->deliver_record(std::move(*record), t.instance);
      if (delivered == DeliverResult::SinkClosed) break;
      if (delivered == DeliverResult::TooLarge) {
        // The session missed a record: ask the host to start over from a
        // fresh picture.
        TransportLock lock(t);
        lock->queue.push_priority_marker();
      }
    }

    bool substitute = false;
    {
      std::lock_guard lock(t.state_mutex);
      TransportFields& f = t.fields;
      // Worked out before end_reported is set, which would make it false every time. A session
      // closed locally or ended by the daemon gets no substitute; a connection that simply breaks
      // gets one.
      substitute = !f.end_reported && !f.daemon_ended && !f.closed_locally;
      f.end_reported = true;
      f.audio_streaming = false;
      begin_teardown(f);
    }
    t.changed.notify_all();
    if (substitute) {
      // A lost connection, ended by nobody the daemon could name.
      DesktopRecord lost{desktop::record_kind::SessionEnd,
                         {0x00, desktop::end_reason::ConnectionLost, 0x01, 0x00, 0x00}};
      t.sink->deliver_record(std::move(lost), t.instance);
    }
    t.sink->sink_closed();
    {
      std::unique_lock lock(t.state_mutex);
      // The writer shares the video socket, so the connection is taken down only after it has
      // ended. The predicate also covers a writer that was gone before the wait began.
      t.changed.wait(lock, [&] { return !t.fields.writer_alive; });
    }
    connection.reset();
    release_socket(t, SocketSlot::Video, video);
  }
  finish_transport_thread(t);
}

void run_desktop_audio(TransportHandle shared) {
  TransportShared& t = *shared;
  if (auto connected = t.connect()) {
    auto audio = std::make_shared<SocketHandle>(std::move(*connected));
    if (register_socket(t, audio, SocketSlot::Audio)) {
      auto connection = std::make_unique<DesktopConnection>(audio);
      auto reply = desktop::desktop_hello(*connection, desktop::desktop_audio_request(t.pairing_token));
      bool granted = reply && std::holds_alternative<control::desktop_line::Ok>(*reply);
      if (reply && !granted) log_connection_line("audio refused by the daemon");
      if (granted) {
        std::lock_guard lock(t.state_mutex);
        TransportFields& f = t.fields;
        // The session may have closed during the hello, so its state is tested in the same hold of
        // the lock that sets audio_streaming.
        granted = !f.closing && !f.closed && f.state == TransportState::Streaming;
        if (granted) f.audio_streaming = true;
      }
      if (granted) t.changed.notify_all();
      while (granted) {
        auto record = desktop::read_desktop_record(*connection);
        if (!record) {
          log_read_error("audio", record.error());
          break;
        }
        t.sink->on_audio_record(*record, t.instance);
        if (record->kind != desktop::record_kind::AudioFormat && record->kind != desktop::record_kind::AudioPacket) {
          continue;
        }
        // Only a closed sink ends the loop here. A TooLarge answer loses that one audio record and
        // asks for no marker, unlike video.
        if (t.sink->deliver_record(std::move(*record), t.instance) == DeliverResult::SinkClosed) break;
      }
      {
        std::lock_guard lock(t.state_mutex);
        t.fields.audio_streaming = false;
      }
      t.changed.notify_all();
      connection.reset();
      release_socket(t, SocketSlot::Audio, audio);
    }
  }
  // Reached on every path, also when audio never started.
  post_transport_event(t, desktop::stream_status::AudioEnded);
  finish_transport_thread(t);
}

}  // namespace corvanta::viewer
