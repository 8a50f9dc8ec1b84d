#pragma once
// Test support: the daemon's control records as the desktop connection
// carries them.

#include <cstdint>

#include "desktop/core/desktop_record.hpp"
#include "desktop/core/testing/payload.hpp"
#include "desktop/session/record_sink.hpp"

namespace corvanta::viewer::testing {

using desktop::testing::Payload;

// A stream description with one display.
inline DesktopRecord description_record(uint8_t flags, uint32_t generation, bool with_display = true) {
  Payload p;
  p.u16(2).u8(flags).u32(77).u32(generation).u8(with_display ? 1 : 0);
  if (with_display) p.u32(1).u32(1920).u32(1080).f32(1.0f).u8(1).u8(1).text("d");
  return DesktopRecord{1, p.bytes};
}

inline DesktopRecord generation_change_record(uint32_t generation, uint8_t code = 1) {
  return DesktopRecord{6, Payload{}.u32(generation).u8(code).bytes};
}

inline DesktopRecord session_end_record(uint16_t reason, uint8_t byte, uint16_t detail) {
  return DesktopRecord{7, Payload{}.u16(reason).u8(byte).u16(detail).bytes};
}

}  // namespace corvanta::viewer::testing
