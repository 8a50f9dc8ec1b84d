// Encoding and framing the viewer's input records, against the same fields
// written with plain big-endian stores into a buffer of the record's size; and
// input events through a transport's input operations and its writer's side of
// the queue, against the bare encode and frame of the same records.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/core/input_record.hpp"
#include "desktop/core/viewer_input.hpp"
#include "desktop/core/wire_bytes.hpp"
#include "desktop/session/transport_input.hpp"

namespace corvanta::desktop {
namespace {

namespace rec = input_record;

// A few distinct values, so nothing is folded away as a constant.
constexpr std::array<float, 4> kPositions = {0.125f, 0.5f, 0.75f, 1.0f};

template <typename Fill>
std::vector<uint8_t> plain_record(uint8_t kind, uint32_t size, Fill fill) {
  std::vector<uint8_t> out(5 + size);
  WireWriter w(out.data());  // nothing but big-endian stores
  w.u8(kind);
  w.u32(size);
  fill(w);
  return out;
}

// Both sides encode records the caller already holds: the encoder as the
// transport's input value, the baseline as the plain struct.
template <typename Make>
void run_encoder(benchmark::State& state, Make make) {
  std::array<InputRecord, 4> records = {make(0), make(1), make(2), make(3)};
  uint32_t i = 0;
  for (auto _ : state) {
    auto encoded = encode_wire_record(records[i++ & 3]);
    benchmark::DoNotOptimize(encoded);
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename Make, typename Write>
void run_plain(benchmark::State& state, Make make, Write write) {
  std::array records = {make(0), make(1), make(2), make(3)};
  uint32_t i = 0;
  for (auto _ : state) {
    auto encoded = write(records[i++ & 3]);
    benchmark::DoNotOptimize(encoded);
  }
  state.SetItemsProcessed(state.iterations());
}

rec::Pointer pointer(uint32_t i) {
  float v = kPositions[i & 3];
  return rec::Pointer{1, i, v, v, 0.25f, -0.25f};
}
rec::Button button(uint32_t i) {
  float v = kPositions[i & 3];
  return rec::Button{i, 1, 2, static_cast<uint8_t>(i % 3), static_cast<uint8_t>(i & 1), v, v};
}
rec::Scroll scroll(uint32_t i) {
  float v = kPositions[i & 3];
  return rec::Scroll{i, 1, 2, 2, 12.5f, -3.0f, v, v};
}
rec::Key key(uint32_t i) { return rec::Key{i, static_cast<uint16_t>(i & 0x7F), static_cast<uint8_t>(i & 1), 9, 1}; }

void BM_PointerRecord(benchmark::State& state) { run_encoder(state, [](uint32_t i) { return InputRecord(pointer(i)); }); }
void BM_PointerPlain(benchmark::State& state) {
  run_plain(state, pointer, [](const rec::Pointer& r) {
    return plain_record(19, 24, [&](WireWriter& w) {
      w.u32(r.display_id);
      w.u32(r.stream_id);
      w.f32(r.x);
      w.f32(r.y);
      w.f32(r.dx);
      w.f32(r.dy);
    });
  });
}

void BM_ButtonRecord(benchmark::State& state) { run_encoder(state, [](uint32_t i) { return InputRecord(button(i)); }); }
void BM_ButtonPlain(benchmark::State& state) {
  run_plain(state, button, [](const rec::Button& r) {
    return plain_record(20, 22, [&](WireWriter& w) {
      w.u32(r.sequence);
      w.u32(r.display_id);
      w.u32(r.stream_id);
      w.u8(r.button);
      w.u8(r.pressed);
      w.f32(r.x);
      w.f32(r.y);
    });
  });
}

void BM_ScrollRecord(benchmark::State& state) { run_encoder(state, [](uint32_t i) { return InputRecord(scroll(i)); }); }
void BM_ScrollPlain(benchmark::State& state) {
  run_plain(state, scroll, [](const rec::Scroll& r) {
    return plain_record(21, 29, [&](WireWriter& w) {
      w.u32(r.sequence);
      w.u32(r.display_id);
      w.u32(r.stream_id);
      w.u8(r.phase);
      w.f32(r.dx);
      w.f32(r.dy);
      w.f32(r.x);
      w.f32(r.y);
    });
  });
}

void BM_KeyRecord(benchmark::State& state) { run_encoder(state, [](uint32_t i) { return InputRecord(key(i)); }); }
void BM_KeyPlain(benchmark::State& state) {
  run_plain(state, key, [](const rec::Key& r) {
    return plain_record(22, 10, [&](WireWriter& w) {
      w.u32(r.sequence);
      w.u16(r.key_code);
      w.u8(r.pressed);
      w.u16(r.modifiers);
      w.u8(r.extra);
    });
  });
}

// Reported only: 3000 bytes of mixed text into framed chunks.
void BM_TextSplit3000(benchmark::State& state) {
  std::string text;
  while (text.size() < 3000) text += "Grüße, e\xCC\x81t\xC3\xA9! \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA ";
  text.resize(3000);
  while ((static_cast<uint8_t>(text.back()) & 0xC0) == 0x80 || static_cast<uint8_t>(text.back()) >= 0xC0) text.pop_back();
  InputRecord record = rec::Text{text};
  for (auto _ : state) {
    auto encoded = encode_input_event(record);
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// A started transport whose stream takes input, without threads: the
// benchmark plays the writer.
class NullSink final : public viewer::RecordSink {
 public:
  void on_audio_record(const DesktopRecord&, uint64_t) override {}
  void on_video_record(const DesktopRecord&, uint64_t) override {}
  viewer::DeliverResult deliver_record(DesktopRecord, uint64_t) override { return viewer::DeliverResult::Taken; }
  void input_ready(uint64_t) override {}
  void sink_closed() override {}
};

viewer::TransportHandle input_transport() {
  auto transport = std::make_shared<viewer::TransportShared>(
      "peer", "token", std::make_shared<NullSink>(), nullptr, [] { return uint64_t{0}; }, [](uint8_t) {}, 1);
  viewer::send_start_record(transport, 1, 2, 1280, 720, 30, 4000, 0x83, 1);
  viewer::TransportLock lock(*transport);
  daemon_record::StreamDescription description;
  description.flags = 0x1C;
  description.displays.push_back(DisplayEntry{.id = 1, .width = 1280, .height = 720});
  lock->description = description;
  while (lock->queue.next_outgoing_record(0)) lock->queue.complete_record();
  return transport;
}

// The writer's side of one record: under one hold of the state lock it
// completes the record written before and takes the next one, as the writer
// thread does between two writes.
struct WriterSide {
  bool in_flight = false;
  void next(viewer::TransportShared& transport) {
    std::optional<Bytes> record;
    {
      std::lock_guard lock(transport.state_mutex);
      auto& queue = transport.fields.queue;
      if (in_flight) queue.complete_record();
      record = queue.next_outgoing_record(0);
      in_flight = record.has_value();
      benchmark::DoNotOptimize(queue.release_waiters());
    }
    benchmark::DoNotOptimize(record);
  }
};

ViewerInputEvent pointer_event(uint32_t i) {
  float v = kPositions[i & 3];
  return input_event::Pointer{v, v, 0.25f, -0.25f};
}
ViewerInputEvent key_event(uint32_t i) {
  return input_event::Key{static_cast<uint8_t>(i & 1), 1, static_cast<uint16_t>(i & 0x7F), 9, i};
}

template <typename Make>
void run_through_transport(benchmark::State& state, Make make) {
  auto transport = input_transport();
  WriterSide writer;
  uint32_t i = 0;
  for (auto _ : state) {
    bool queued = viewer::submit_input_event(transport, make(i++));
    benchmark::DoNotOptimize(queued);
    writer.next(*transport);
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename Make>
void run_bare_encode(benchmark::State& state, Make make) {
  uint32_t i = 0;
  for (auto _ : state) {
    auto encoded = encode_input_event(convert_input_event(make(i++), 1, 2));
    benchmark::DoNotOptimize(encoded);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PointerEventThroughTransport(benchmark::State& state) { run_through_transport(state, pointer_event); }
void BM_PointerEventBareEncode(benchmark::State& state) { run_bare_encode(state, pointer_event); }
void BM_KeyEventThroughTransport(benchmark::State& state) { run_through_transport(state, key_event); }
void BM_KeyEventBareEncode(benchmark::State& state) { run_bare_encode(state, key_event); }

// Reported only: 10,000 pointer events while the writer is blocked on a
// write; only the newest position stays queued.
void BM_TenThousandPointersWhileWriterBlocked(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto transport = input_transport();
    WriterSide writer;
    viewer::submit_input_event(transport, pointer_event(0));
    writer.next(*transport);  // the record whose write blocks
    state.ResumeTiming();
    for (uint32_t i = 0; i < 10000; ++i) viewer::submit_input_event(transport, pointer_event(i));
    state.PauseTiming();
    writer.next(*transport);  // the blocked write ends; the one position still queued
    writer.next(*transport);
    if (writer.in_flight) state.SkipWithError("more than one pointer record was queued");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}

BENCHMARK(BM_PointerRecord);
BENCHMARK(BM_PointerPlain);
BENCHMARK(BM_ButtonRecord);
BENCHMARK(BM_ButtonPlain);
BENCHMARK(BM_ScrollRecord);
BENCHMARK(BM_ScrollPlain);
BENCHMARK(BM_KeyRecord);
BENCHMARK(BM_KeyPlain);
BENCHMARK(BM_TextSplit3000);
BENCHMARK(BM_PointerEventThroughTransport);
BENCHMARK(BM_PointerEventBareEncode);
BENCHMARK(BM_KeyEventThroughTransport);
BENCHMARK(BM_KeyEventBareEncode);
BENCHMARK(BM_TenThousandPointersWhileWriterBlocked);

}  // namespace
}  // namespace corvanta::desktop
