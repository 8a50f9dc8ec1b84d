/*
 * Turns selected hook calls into text lines in one list, so that a test can compare both what was
 * called and in which order. Most overrides go through note, which finds the node id in the view's
 * state; file drops already come with a node id and go straight to add. Hooks not overridden here
 * behave as in RecordingHooks.
 */
#pragma once
// Hooks that log the widget tree's module calls as "what node" lines, in
// call order, and paint like the recording hooks.

#include <string>
#include <vector>

#include "host/hooks.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host::testing {

class CallLogHooks : public RecordingHooks {
 public:
  void create_image_state(VyxView* v) override { note("image state", v); }
  void create_canvas_state(VyxView* v) override { note("canvas state", v); }
  void create_text_field(VyxView* v) override { note("text field", v); }
  void update_image_resolution(VyxView* v) override { note("image resolution", v); }
  void shader_view_resized(VyxView* v) override { note("shader resized", v); }
  void invalidate_view_backdrops(VyxView* v) override { note("canvas backdrops", v); }
  void update_text_selection(VyxView* v) override { note("selection", v); }
  // For node 7 this logs "drop on 7" or "drop off 7".
  void install_file_drop(Surface*, uint32_t node, bool wants) override {
    add(std::string(wants ? "drop on " : "drop off ") + std::to_string(node));
  }
  void release_hosted_shader(VyxView* v) override { note("release shader", v); }

  // The view must already have its state, which is read for the id. The payload is added only when
  // there is one: "selection 7", or "selection 7 abc".
  void note(const char* what, VyxView* v, const std::string& payload = {}) {
    add(std::string(what) + " " + std::to_string(view_state(v)->node_id) + (payload.empty() ? "" : " " + payload));
  }
  void add(std::string call) { calls.push_back(std::move(call)); }
  std::vector<std::string> calls;
};

}  // namespace vyx::host::testing
