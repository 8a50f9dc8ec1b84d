#pragma once
// The reconciler: mounts an element tree as host views, keeps it in step with
// later renders (keyed child diffs that move views instead of re-creating
// them), runs the layout before each batch goes out, dispatches view events
// to element handlers and restyles views on interaction-state and display
// changes. Everything it emits joins the engine's batch of the update.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vyx/element/element.hpp"
#include "vyx/engine/engine.hpp"
#include "vyx/layout/layout.hpp"

namespace vyx {

class Reconciler {
 public:
  // Mounts `root` under the host's root view; the reconciler's reactive
  // state lives in a child of the current owner.
  Reconciler(EngineContext& ctx, Element root);
  ~Reconciler();
  Reconciler(const Reconciler&) = delete;
  Reconciler& operator=(const Reconciler&) = delete;

  // The reconciler of the engine on this thread (the last one created).
  static Reconciler* current();

  std::size_t view_count() const { return views_.size(); }
  // Runs the layout pass now (normally done just before each flush).
  void layout_now();

  // Services for element references.
  void command(uint32_t node, HostCommand command);
  void measure(std::shared_ptr<RefSlot> slot, std::function<void(std::optional<Rect>)> done);
  // A mounted view's rectangle in root coordinates, as of the last layout.
  std::optional<Rect> rect_of(uint32_t node) const;
  // Each view's child index at every level from the root down; absent for
  // a view that is not mounted.
  std::optional<std::vector<uint32_t>> path_of(uint32_t node) const;
  // The nearest mounted ancestor shared by these views (the root view when
  // they share nothing closer).
  uint32_t common_ancestor(const std::vector<uint32_t>& nodes) const;
  // Calls `fn` after every pass in which the children of `node` or of any
  // view below it changed; removed with the current reactive owner.
  void on_subtree_change(std::function<void(uint32_t changed_parent)> fn);
  bool is_below(uint32_t node, uint32_t ancestor) const;

  // Scroll container facts: the last offset the host reported and the
  // visible height from the layout.
  struct ScrollState {
    float offset_x = 0;
    float offset_y = 0;
    float visible_height = 0;
  };
  std::optional<ScrollState> scroll_state(uint32_t node) const;

 private:
  // Each mounted element (mounted.hpp). The members below live by concern:
  // child_diff.cpp mounts and diffs children, view_props.cpp sends what an
  // element says of its view, text_views.cpp measures and sends texts,
  // layout_pass.cpp lays out and sends frames, tree_queries.cpp answers
  // element references, reconciler.cpp runs the flush.
  struct Mounted;

  std::unique_ptr<Mounted> mount(const Element& element, Mounted* parent);
  void mount_component(Mounted& m, const Element& element);
  void patch(Mounted& m, const Element& element);
  void reconcile_children(Mounted& m, const std::vector<Element>& elements);
  bool compatible(const Mounted& m, const Element& e) const;
  void unmount(Mounted& m, bool top);
  void sync_host_children(Mounted& host);
  Mounted& host_of(Mounted& m);
  Scope& scope_of(Mounted& m);
  void flatten(Mounted& m, std::vector<Mounted*>& out);
  void apply_common(Mounted& m, const Element& element, bool fresh);
  void update_layout_style(Mounted& m, const ElementData& d);
  void update_kind_content(Mounted& m, const ElementData& d, bool fresh, bool same_styles);
  void restyle(Mounted& m);
  std::shared_ptr<const Style> shared_style(Style&& style);
  void set_text(Mounted& m, std::string text, bool force);
  void send_text(Mounted& m);
  void update_input_props(Mounted& m);
  void update_handlers(Mounted& m, const Element& element);
  void update_props(Mounted& m, const ElementData& before, const ElementData& d);
  void start_reactive(Mounted& m, const Element& element);
  void attach_refs(Mounted& m, const Element& element);
  void emit_layout(Mounted& m);
  void emit_text_layout(Mounted& m, const Rect& frame);
  void emit_field_layout(Mounted& m, const Rect& frame);
  TextSize measure_text(Mounted& m, std::optional<float> width);
  void before_flush();
  void take_message(const EngineMessage& message);
  void mark_changed(Mounted& host);
  // The node's size or children changed: lay it out at the next pass.
  void relayout(Mounted& m);
  // Operations, relayouts and text changes so far: what a render changed.
  uint64_t changes_seen() const;
  void warn_if_every_row_rendered(std::size_t rerendered, uint64_t changes);
  uint32_t next_id() { return next_id_++; }

  EngineContext& ctx_;
  Scope scope_;
  Memo<bool> dark_;
  std::unique_ptr<Mounted> root_;
  std::unordered_map<uint32_t, Mounted*> views_;
  uint32_t next_id_ = 2;
  bool layout_dirty_ = true;
  unsigned first_pass_ = 0;  // the first layout pass of the running layout_now
  std::vector<std::pair<std::shared_ptr<RefSlot>, std::function<void(std::optional<Rect>)>>> measures_;
  std::unordered_map<uint32_t, ScrollState> scroll_offsets_;
  std::vector<uint32_t> changed_parents_;
  std::vector<uint32_t> text_pending_;
  std::vector<Mounted*> layers_;
  std::array<std::shared_ptr<const Style>, 8> recent_styles_;
  std::size_t next_recent_style_ = 0;
  uint64_t relayouts_ = 0;
  uint64_t text_changes_ = 0;
  bool warned_every_row_ = false;
  std::vector<std::pair<uint64_t, std::function<void(uint32_t)>>> subtree_listeners_;
  uint64_t next_listener_ = 1;
  Reconciler* previous_current_ = nullptr;
};

// Mounts `root` for the engine's lifetime: the reconciler is owned by the
// current reactive owner and unmounts when that is disposed.
Reconciler& mount_root(EngineContext& ctx, Element root);

// The width of `text` on one line in `styles`, as the layout measures a text
// of the current engine: with the host's text services, or with the layout's
// own estimate where there are none. Engine thread only.
float natural_text_width(const Styles& styles, std::string_view text);

}  // namespace vyx
