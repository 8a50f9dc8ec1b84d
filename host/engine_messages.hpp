#pragma once
// The host's messages to a surface's engine that carry view facts: scroll
// offsets, text selections, text-field scrolling and safe-area insets. Like
// every sender they drop the message when no engine runs.

#include <cstdint>
#include <optional>
#include <span>

#include "vyx/engine/mailbox.hpp"
#include "vyx/protocol/view.hpp"

typedef struct _VyxView VyxView;

namespace vyx::host {

class Surface;

// Stores a clone of the engine's sender in `slot`; leaves it alone when no
// engine runs.
void engine_sender(Surface& surface, std::optional<vyx::EngineSender>& slot);

// Sends the container's content offset when it changed since the last report.
void send_scroll_offset(Surface& surface, VyxView* container);

// Entries that are not node ids (outside 32 bits) are left out.
void send_selection_events(Surface& surface, std::span<const int64_t> nodes);

void send_text_size(Surface& surface, VyxView* field, float offset_y, float width, float upper, float page_size);

// The last insets report of a screen or layer.
struct ViewportRecord {
  bool valid = false;
  float width = 0;
  float height = 0;
  EdgeInsets insets;
};
enum class ViewportChange : uint8_t { Unchanged, SizeChanged, InsetsChanged };
// Compares with the last report and keeps the new values (not for a width of 0 or less).
ViewportChange update_viewport(ViewportRecord& record, const EdgeInsets& insets, float width, float height);

// Sends Insets when the viewport changed and "onInsets" when its insets did.
void report_insets(Surface& surface, uint32_t node, ViewportRecord& record, const EdgeInsets& insets, float width,
                   float height);

}  // namespace vyx::host
