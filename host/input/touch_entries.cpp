/*
 * Builds the touch list of an event by copying the active records and then the changed one, each
 * with its page point and the same point in its target's coordinates.
 */
#include "host/input/touch_entries.hpp"

#include <gtk/gtk.h>

#include "host/view/vyx_view.hpp"

namespace vyx::host {

namespace {

// Without a target the entry keeps target 0 and its location stays equal to the page point.
TouchEntry touch_entry_of(const TouchRecord& record, VyxView* root, bool changed, bool with_ids) {
  TouchEntry entry;
  if (with_ids) entry.ids = record.ids;
  entry.page_x = record.x;
  entry.page_y = record.y;
  entry.location_x = record.x;
  entry.location_y = record.y;
  entry.identifier = record.identifier;
  entry.changed = changed;
  if (record.target) {
    entry.target = view_state(record.target.get())->node_id;
    const graphene_point_t page = GRAPHENE_POINT_INIT(record.x, record.y);
    graphene_point_t local;
    // A target without a common ancestor with the root keeps the page point.
    if (root && gtk_widget_compute_point(GTK_WIDGET(root), GTK_WIDGET(record.target.get()), &page, &local)) {
      entry.location_x = local.x;
      entry.location_y = local.y;
    }
  }
  return entry;
}

}  // namespace

// A changed touch that is no longer active is left out, so the list then holds just the remaining
// touches. Nothing removes duplicates, so the changed record should not also be active in records.
std::vector<TouchEntry> touch_entries(std::span<const TouchRecord> records, const TouchRecord& changed,
                                      VyxView* root, uint32_t phase) {
  std::vector<TouchEntry> entries;
  for (const TouchRecord& record : records) {
    if (record.active) entries.push_back(touch_entry_of(record, root, false, false));
  }
  if (changed.active) entries.push_back(touch_entry_of(changed, root, true, phase == 0));
  return entries;
}

}  // namespace vyx::host
