#include "host/engine_messages.hpp"

#include <gtk/gtk.h>

#include <limits>
#include <vector>

#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

void engine_sender(Surface& surface, std::optional<vyx::EngineSender>& slot) {
  auto sender = surface.engine_sender.borrow();
  if (*sender) slot = **sender;
}

void send_scroll_offset(Surface& surface, VyxView* container) {
  vyx::msg::ScrollOffset message;
  {
    auto state = view_state_mut(container);
    if (!state->scroll || !state->scroll->offset_changed) return;
    state->scroll->offset_changed = false;
    ContentOffset offset = content_offset(*state->scroll, state->frame.width, state->frame.height);
    message = {.node = state->node_id, .request_counter = state->scroll->scroll_requests, .x = offset.x, .y = offset.y};
  }
  send_engine_message(surface, message);
}

void send_selection_events(Surface& surface, std::span<const int64_t> nodes) {
  std::vector<uint32_t> ids;
  for (int64_t node : nodes) {
    if (node >= 0 && node <= std::numeric_limits<uint32_t>::max()) ids.push_back(static_cast<uint32_t>(node));
  }
  send_engine_message(surface, vyx::msg::TextSelection{std::move(ids)});
}

void send_text_size(Surface& surface, VyxView* field, float offset_y, float width, float upper, float page_size) {
  send_engine_message(surface, vyx::msg::TextFieldScroll{
                                   .node = view_state(field)->node_id,
                                   .offset_x = 0,
                                   .offset_y = offset_y,
                                   .content_width = width,
                                   .content_height = std::max(upper, page_size),
                                   .viewport_width = width,
                                   .viewport_height = page_size,
                               });
}

ViewportChange update_viewport(ViewportRecord& record, const EdgeInsets& insets, float width, float height) {
  if (width <= 0) return ViewportChange::Unchanged;
  ViewportChange change = ViewportChange::Unchanged;
  if (!record.valid || record.insets != insets) {
    change = ViewportChange::InsetsChanged;
  } else if (record.width != width || record.height != height) {
    change = ViewportChange::SizeChanged;
  }
  record = {.valid = true, .width = width, .height = height, .insets = insets};
  return change;
}

void report_insets(Surface& surface, uint32_t node, ViewportRecord& record, const EdgeInsets& insets, float width,
                   float height) {
  ViewportChange change = update_viewport(record, insets, width, height);
  if (change == ViewportChange::Unchanged) return;
  send_engine_message(surface, vyx::msg::Insets{node, insets, width, height});
  if (change != ViewportChange::InsetsChanged) return;
  emit_view_event(surface, node, static_cast<uint32_t>(ViewEventKind::Insets),
                  Value(ValueObject{{"top", Value(double{insets.top})},
                                    {"right", Value(double{insets.right})},
                                    {"bottom", Value(double{insets.bottom})},
                                    {"left", Value(double{insets.left})}}));
}

}  // namespace vyx::host
