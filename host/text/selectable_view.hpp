#pragma once
// Read-only text spread over many views, selected as one: a view whose
// props allow text selection becomes a selection root; the texts below it
// form ordered runs, and one selection may start in one view and end in
// another. This module keeps each root's selection, paints it through the
// views' highlights, tells the engine which views hold its ends, handles
// the presses, drags, keys and actions that change it, copies it to
// CLIPBOARD and puts a dragged selection on PRIMARY. GTK thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/text/selection_model.hpp"
#include "host/view/view_registry.hpp"

namespace vyx::host {

class Surface;

// The applier's calls.
void enable_text_selection(Surface& surface, VyxView* view);
void update_text_selection(VyxView* view);
void update_selection_cursor(Surface& surface);
void teardown_text_selection(Surface& surface);

struct CollectedRuns {
  SelectionRuns runs;
  std::vector<ViewPtr> views;  // the view of each run
};
// The runs below a root in reading order, in the root's coordinates.
CollectedRuns collect_text_runs(VyxView* root);
void apply_text_selection(Surface& surface, uint32_t root_node, VyxView* root, const CollectedRuns& collected);
void clear_text_selection(Surface& surface, uint32_t root_node);

// Gestures and keys; points in the root's coordinates.
bool begin_text_selection(Surface& surface, uint32_t root_node, uint32_t clicks, bool extend, float x, float y);
void drag_text_selection(Surface& surface);
bool selectable_key_pressed(Surface& surface, uint32_t root_node, unsigned keyval, unsigned state);
void select_all_text(Surface& surface, uint32_t root_node);
void copy_text_selection(Surface& surface, uint32_t root_node);
std::optional<std::string> root_selected_text(Surface& surface, uint32_t root_node);

// The press machinery's calls, with points in surface root coordinates.
// A mouse press: clears the other roots' selections; true when it lands in
// selectable text (it then collects no pan candidates).
bool selection_press_begin(Surface& surface, float x, float y, bool native_hit);
// After the press target is known (its node, if any): starts the selection.
void selection_press_start(Surface& surface, float x, float y, double time_ms, unsigned modifiers,
                           std::optional<uint32_t> target_node);
// True while a selection drag runs (the press is then cancelled).
bool selection_pointer_moved(Surface& surface, float x, float y);
// Ends the drag; a drag that selected puts its text on PRIMARY.
void selection_press_ended(Surface& surface);

// For tests.
std::optional<TextSelection> text_selection_of(const Surface& surface, uint32_t root_node);
bool selection_autoscroll_running(const Surface& surface);

}  // namespace vyx::host
