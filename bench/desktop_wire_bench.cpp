// Encoding and framing the viewer's input records, against the same fields
// written with plain big-endian stores into a buffer of the record's size.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/desktop/input_record.hpp"
#include "core/desktop/wire_bytes.hpp"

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

BENCHMARK(BM_PointerRecord);
BENCHMARK(BM_PointerPlain);
BENCHMARK(BM_ButtonRecord);
BENCHMARK(BM_ButtonPlain);
BENCHMARK(BM_ScrollRecord);
BENCHMARK(BM_ScrollPlain);
BENCHMARK(BM_KeyRecord);
BENCHMARK(BM_KeyPlain);
BENCHMARK(BM_TextSplit3000);

}  // namespace
}  // namespace corvanta::desktop
