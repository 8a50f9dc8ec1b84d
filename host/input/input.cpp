/*
 * Feeds a surface's GDK events to the display-free pointer and wheel rules and carries out on real
 * widgets what those rules decide. handle_surface_event turns an event into root-view coordinates
 * and hands it to PointerInput or WheelInput, which call back through GtkViews, GtkContainers and
 * GlibTimers to hit-test, emit view events, scroll, drive bound gesture values and wait. Views
 * cross that boundary as node ids and are looked up again when the widget is needed, so a view
 * that went away turns the call into a no-op. One SurfaceInput per surface holds the state:
 * input_of makes it on first use and reset_input_state drops it.
 */
#include "host/input/input.hpp"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <set>

#include "host/apply_host_op.hpp"
#include "host/window/chrome.hpp"
#include "host/input/file_drop.hpp"
#include "host/gtk/glib_box.hpp"
#include "host/view/hit_testing.hpp"
#include "host/input/input_core.hpp"
#include "host/input/scroll_drags.hpp"
#include "host/input/wheel_input.hpp"
#include "host/log.hpp"
#include "host/navigation/navigation.hpp"
#include "host/scroll/scroll_motion.hpp"
#include "host/scroll/scroll_targeting.hpp"
#include "host/text/selectable_view.hpp"
#include "host/surface.hpp"
#include "host/text/positioned_text.hpp"
#include "host/view/vyx_view.hpp"
#include "host/gtk/weak_widget.hpp"
#include "vyx/gesture/gesture_values.hpp"

namespace vyx::host {

using input::ViewInfo;

namespace {

constexpr const char* kInputLog = "vyx::input";

// Gesture bindings by node id; an entry whose widget went away, or was
// replaced by another view with the same id, counts as absent.
using BindingMap = std::map<uint32_t, std::pair<WeakWidget, PointerBinding>>;

// A null map, an unknown id and an entry for another widget give the same all-empty binding. The
// stale entry itself stays in the map until set_pointer_binding overwrites or erases it, or the
// input state is reset.
PointerBinding binding_of(const BindingMap* bindings, VyxView* view, uint32_t node) {
  if (!bindings) return {};
  auto it = bindings->find(node);
  if (it == bindings->end() || !it->second.first.is(GTK_WIDGET(view))) return {};
  return it->second.second;
}

// Gathers what the display-free rules need from the view state, so that they work without a widget
// or a borrow of it. Callers that pass no map get an empty binding; chain_at passes the surface's
// map.
input::ViewInfo view_info(VyxView* view, const BindingMap* bindings = nullptr) {
  auto s = view_state(view);
  ViewInfo info;
  info.node = s->node_id;
  info.mask = s->event_mask;
  info.pressed_style = s->style->style_flags & kStyleFlagPressed;
  info.hovered_style = s->style->style_flags & kStyleFlagHovered;
  info.text_field = s->kind == ViewKind::TextInput;
  info.scroll_container = s->scroll.has_value();
  info.press = s->style->press;
  info.long_press_delay = s->style->long_press_delay_ms;
  info.width = s->frame.width;
  info.height = s->frame.height;
  info.slop_top = s->style->hit_slop.top;
  info.slop_right = s->style->hit_slop.right;
  info.slop_bottom = s->style->hit_slop.bottom;
  info.slop_left = s->style->hit_slop.left;
  info.scroll_horizontal = s->scroll && s->scroll->horizontal;
  const PanActivation& pan = s->style->pan;
  // A style that sets none of the four thresholds leaves pan_activation at its default instead of
  // filling it with an empty PanActivation.
  if (pan.activation_x || pan.activation_y || pan.failure_x || pan.failure_y) info.pan_activation = pan;
  info.binding = binding_of(bindings, view, info.node);
  return info;
}

}  // namespace

// One-shot GLib timers; a fired or removed id is forgotten.
class GlibTimers : public input::TimerSource {
 public:
  // Waiting sources hold a raw pointer to this object in their Call, so they must be removed
  // before it goes; otherwise run would reach into freed memory.
  ~GlibTimers() override {
    for (auto& [id, source] : live_) g_source_remove(source);
  }
  // Timers get an id of their own because the callback must carry it before GLib has returned its
  // source id. Ids count up from 1 and are not reused, so a late remove of a fired timer cannot
  // hit a newer one.
  uint64_t add(uint32_t delay_ms, std::function<void()> fire) override {
    uint64_t id = next_++;
    live_[id] = timeout_boxed(G_PRIORITY_DEFAULT, delay_ms, run, Call{this, id, std::move(fire)});
    return id;
  }
  void remove(uint64_t id) override {
    auto it = live_.find(id);
    // An id that has fired or was removed is ignored here, since g_source_remove complains about a
    // source that no longer exists.
    if (it == live_.end()) return;
    g_source_remove(it->second);
    live_.erase(it);
  }

 private:
  struct Call {
    GlibTimers* owner;
    uint64_t id;
    std::function<void()> fire;
  };
  // The entry is erased before the callback runs. A callback that removes its own id, or destroys
  // the timers, then finds nothing to remove, and GLib drops the source itself on G_SOURCE_REMOVE.
  // The owner is not touched after fire.
  static gboolean run(gpointer data) {
    Call& call = unbox<Call>(data);
    call.owner->live_.erase(call.id);
    call.fire();
    return G_SOURCE_REMOVE;
  }
  std::map<uint64_t, guint> live_;
  uint64_t next_ = 1;
};

namespace {

// While the applier is exclusively borrowed the registry cannot be read, so the answer is null,
// which callers treat just like a missing view. The pointer holds no reference: use it within the
// call and do not store it.
VyxView* find_node(Surface& surface, uint32_t node) {
  if (surface.applier.exclusively_borrowed()) return nullptr;
  return surface.applier.borrow()->registry.find(node);
}

// `p` must hold at least four floats in this order: x and y in the view, then x and y in the root.
vyx::ValueObject pointer_payload(const std::vector<float>& p, uint32_t modifiers) {
  return vyx::ValueObject{{"modifiers", vyx::Value(static_cast<double>(modifiers))},
                          {"x", vyx::Value(static_cast<double>(p[0]))},
                          {"y", vyx::Value(static_cast<double>(p[1]))},
                          {"rootX", vyx::Value(static_cast<double>(p[2]))},
                          {"rootY", vyx::Value(static_cast<double>(p[3]))}};
}

}  // namespace

// Finds the glyph under the point, then the shortest span covering it. `has_spans` is written
// before the first early return, so it is valid even when no span is hit.
std::optional<input::SpanHit> pressable_span_at(VyxView* view, float vx, float vy, bool* has_spans) {
  auto s = view_state(view);
  const bool spans = s->text && !s->text->spans.empty();
  if (has_spans) *has_spans = spans;
  if (!spans) return std::nullopt;
  std::optional<uint32_t> glyph = glyph_offset_at_point(*s, vx, vy);
  if (!glyph) return std::nullopt;
  const TextSpan* innermost = nullptr;
  for (const TextSpan& span : s->text->spans) {
    // Span ranges are half-open and the shortest wins. With spans 0 to 20 and 5 to 9, glyph 7 lies
    // in both and picks the second (4 < 20), while glyph 9 lies only in the first. Of equally long
    // spans the earlier one stays.
    if (span.start <= *glyph && *glyph < span.end &&
        (!innermost || span.end - span.start < innermost->end - innermost->start)) {
      innermost = &span;
    }
  }
  // From here on only the innermost span counts: if it has no press handlers, a pressable span
  // around it does not take its place.
  if (!innermost) return std::nullopt;
  input::SpanHit hit;
  // Span flags use the bits of the event kinds they stand for.
  hit.mask.low = innermost->event_flags;
  // A probe with nothing but the mask set lets spans be judged by the same pressable() rule as
  // views.
  ViewInfo probe;
  probe.mask = hit.mask;
  if (!probe.pressable()) return std::nullopt;
  // Node 0 marks a span without a node of its own; its events then go to the text view.
  hit.node = innermost->node ? innermost->node : s->node_id;
  return hit;
}

namespace {

// Empty when GTK cannot relate the two widgets, for example when the view is no longer in the
// root's widget tree.
std::optional<std::pair<float, float>> root_to_view(Surface& surface, VyxView* view, float x, float y) {
  graphene_point_t in{x, y}, out;
  if (!gtk_widget_compute_point(GTK_WIDGET(surface.root()), GTK_WIDGET(view), &in, &out)) return std::nullopt;
  return std::pair{out.x, out.y};
}

}  // namespace

// The pointer rules' hands on the widgets. It keeps references to the bindings and gesture values
// of its SurfaceInput, so it must not outlive that object. Methods that need the layout tree do
// nothing while it is already borrowed, rather than borrow it twice.
class GtkViews : public input::InputViews {
 public:
  GtkViews(Surface& surface, const BindingMap& bindings, vyx::GestureValues& gestures)
      : surface_(surface), bindings_(bindings), gestures_(gestures) {}
  // `native` is filled in before the early return, so the caller learns of a native widget under
  // the point even when the chain comes back empty.
  std::vector<ViewInfo> chain_at(float x, float y, bool* native) override {
    HitResult hit = hit_test(surface_.root(), x, y);
    *native = static_cast<bool>(hit.widget);
    std::vector<ViewInfo> chain;
    if (!hit.view) return chain;
    for (const ViewPtr& v : widget_ancestors(hit.view.get())) chain.push_back(view_info(v.get(), &bindings_));
    return chain;
  }
  void emit_value(uint32_t node, ViewEventKind kind, vyx::Value payload) override {
    emit_view_event(surface_, node, static_cast<uint32_t>(kind), std::move(payload));
  }
  std::optional<input::SpanHit> span_at(uint32_t node, float x, float y) override {
    VyxView* view = find_node(surface_, node);
    if (!view) return std::nullopt;
    auto point = root_to_view(surface_, view, x, y);
    if (!point) return std::nullopt;
    return pressable_span_at(view, point->first, point->second);
  }

  // A running drag is known only by its node id. If the container disappears halfway, the
  // remaining updates and the end find no view and do nothing.
  void scroll_drag_begin(uint32_t node) override {
    if (VyxView* view = find_node(surface_, node)) begin_scroll_drag(surface_, view);
  }
  void scroll_drag_update(uint32_t node, float dx, float dy) override {
    if (VyxView* view = find_node(surface_, node)) move_scroll_drag(surface_, view, dx, dy);
  }
  void scroll_drag_end(uint32_t node, float vx, float vy) override {
    if (VyxView* view = find_node(surface_, node)) scroll_drag_release(surface_, view, vx, vy);
  }
  // False both when the view is gone and when the point does not grab the thumb, so the caller can
  // go on to treat the press as an ordinary one.
  bool thumb_grab(uint32_t node, float x, float y) override {
    VyxView* view = find_node(surface_, node);
    return view && begin_thumb_drag(surface_, view, x, y);
  }
  void thumb_drag_update(uint32_t node, float dx, float dy) override {
    if (VyxView* view = find_node(surface_, node)) move_thumb_drag(surface_, view, dx, dy);
  }
  void thumb_drag_end(uint32_t node) override {
    if (VyxView* view = find_node(surface_, node)) end_thumb_drag(surface_, view);
  }
  void indicator_hover(float x, float y) override { show_indicators_under(surface_, x, y); }

  void pan_start(uint32_t node, const PointerBinding& binding) override {
    if (surface_.layout_tree.borrowed()) return;
    gestures_.start_pan(*surface_.layout_tree.borrow(), node, binding);
  }
  void pan_update(uint32_t node, const PointerBinding& binding, float dx, float dy) override {
    if (surface_.layout_tree.borrowed()) return;
    // The mutable borrow is a temporary that ends with this statement. It must be over before
    // lay_out, which skips the layout pass while the tree is borrowed.
    gestures_.update_pan(*surface_.layout_tree.borrow_mut(), node, binding, dx, dy);
    lay_out();
  }
  // A borrowed tree gives two empty values, the same as a binding with no known translation.
  std::pair<std::optional<float>, std::optional<float>> translation(const PointerBinding& binding) override {
    if (surface_.layout_tree.borrowed()) return {};
    return vyx::GestureValues::bound_translation(*surface_.layout_tree.borrow(), binding);
  }
  // Reads the starting values from the tree before pinch_apply writes to it. Scale and rotation
  // are chosen separately, so a gesture that drives just one of them leaves the other alone.
  void pinch_begin(uint32_t node, const PointerBinding& binding, bool pinch, bool rotate) override {
    if (surface_.layout_tree.borrowed()) return;
    auto tree = surface_.layout_tree.borrow();
    if (pinch) gestures_.take_scale_base(*tree, node, binding);
    if (rotate) gestures_.take_rotation_base(*tree, node, binding);
  }
  void pinch_apply(uint32_t node, const PointerBinding& binding, float scale, float degrees, bool pinch,
                   bool rotate) override {
    if (surface_.layout_tree.borrowed()) return;
    {
      // The enclosing block ends this borrow before lay_out runs; held any longer, it would make
      // lay_out return without a layout pass.
      auto tree = surface_.layout_tree.borrow_mut();
      if (pinch) gestures_.set_scale(*tree, node, binding, scale);
      if (rotate) gestures_.set_rotation(*tree, node, binding, degrees);
    }
    lay_out();
  }
  std::optional<std::pair<float, float>> to_view(uint32_t node, float x, float y) override {
    VyxView* view = find_node(surface_, node);
    if (!view) return std::nullopt;
    graphene_point_t in{x, y}, out;
    if (!gtk_widget_compute_point(GTK_WIDGET(surface_.root()), GTK_WIDGET(view), &in, &out)) return std::nullopt;
    return std::pair{out.x, out.y};
  }
  void emit(uint32_t node, ViewEventKind kind, const std::vector<float>& payload, uint32_t modifiers,
            uint32_t extra) override {
    // `extra` changes meaning with the kind: the button for mouse events, the click count for
    // press events. A Press with extra 2 gains clickCount 2, a MouseMove with extra 0 gains button
    // 0, and other kinds drop it.
    vyx::ValueObject value = pointer_payload(payload, modifiers);
    switch (kind) {
      case ViewEventKind::MouseEnter:
      case ViewEventKind::MouseLeave:
      case ViewEventKind::MouseMove:
        value.emplace_back("button", vyx::Value(static_cast<double>(extra)));
        break;
      case ViewEventKind::Press:
      case ViewEventKind::PressIn:
      case ViewEventKind::PressOut:
      case ViewEventKind::LongPress:
        value.emplace_back("clickCount", vyx::Value(static_cast<double>(extra)));
        log::debug(kInputLog, [&] {
          return std::string(view_event_name(static_cast<uint32_t>(kind))) + " on " + std::to_string(node);
        });
        break;
      default: break;
    }
    emit_view_event(surface_, node, static_cast<uint32_t>(kind), vyx::Value(std::move(value)));
  }
  // Gesture values apply in the same turn; the frame tick follows when
  // animations are pending.
  void lay_out() {
    // The layout pass needs both the applier and the tree, so a call that arrives while either is
    // in use leaves without a pass or a tick.
    if (surface_.applier.exclusively_borrowed() || surface_.layout_tree.borrowed()) return;
    apply_layout_pass(surface_);
    schedule_surface_tick(surface_.shared_from_this());
  }
  // Sets or clears one bit of the view's interaction state and tells the engine only about real
  // changes. From state 1, turning on bit 2 stores and sends 3; turning it on again sends nothing.
  void set_interaction(uint32_t node, uint16_t bit, bool on) override {
    VyxView* view = find_node(surface_, node);
    if (!view) return;
    uint16_t state;
    {
      // The mutable view state is released at the end of this block, before the message goes out,
      // so that whatever the message sets off can borrow it again.
      auto s = view_state_mut(view);
      uint16_t next = on ? (s->interaction_state | bit) : (s->interaction_state & ~bit);
      if (next == s->interaction_state) return;
      s->interaction_state = state = next;
    }
    send_engine_message(surface_, vyx::msg::InteractionState{node, state});
  }
  // The host:: prefix is needed in these forwarders: inside the class the plain name finds the
  // member, not the free function.
  bool selection_press_begin(float x, float y, bool native) override {
    return host::selection_press_begin(surface_, x, y, native);
  }
  void selection_press_start(const input::InputEvent& e, std::optional<uint32_t> target) override {
    host::selection_press_start(surface_, e.x, e.y, e.time, e.state, target);
  }
  bool selection_pointer_moved(float x, float y) override { return host::selection_pointer_moved(surface_, x, y); }
  void selection_press_ended() override { host::selection_press_ended(surface_); }

 private:
  Surface& surface_;
  const BindingMap& bindings_;
  vyx::GestureValues& gestures_;
};

// The wheel rules' view of the scroll containers. Queries about a container that is gone get plain
// answers, not mapped and size 0 by 0, and scroll calls on it do nothing.
class GtkContainers : public input::ScrollContainers {
 public:
  explicit GtkContainers(Surface& surface) : surface_(surface) {}
  std::optional<uint32_t> target_at(float x, float y, float dx, float dy) override {
    ViewPtr v = scroll_target_at(surface_, x, y, dx, dy);
    if (!v) return std::nullopt;
    return view_state(v.get())->node_id;
  }
  // Unlike target_at this takes no scroll direction: it returns the first scroll container in the
  // hit view's ancestor chain, whether or not it could move.
  std::optional<uint32_t> container_at(float x, float y) override {
    HitResult hit = hit_test(surface_.root(), x, y);
    if (!hit.view) return std::nullopt;
    for (const ViewPtr& v : widget_ancestors(hit.view.get())) {
      if (view_kind(v.get()) == ViewKind::ScrollContainer) return view_state(v.get())->node_id;
    }
    return std::nullopt;
  }
  bool mapped(uint32_t node) override {
    VyxView* v = find_node(surface_, node);
    return v && gtk_widget_get_mapped(GTK_WIDGET(v));
  }
  std::pair<float, float> size(uint32_t node) override {
    VyxView* v = find_node(surface_, node);
    if (!v) return {0, 0};
    auto s = view_state(v);
    return {s->frame.width, s->frame.height};
  }
  void wheel(uint32_t node, float dx, float dy) override {
    VyxView* v = find_node(surface_, node);
    if (!v) return;
    // Set up before the scroll starts, so that a container unmapped in the middle of a burst is
    // already being watched.
    watch_unmap(v);
    scroll_wheel(surface_, v, dx, dy);
  }
  void touchpad_begin(uint32_t node) override {
    if (VyxView* v = find_node(surface_, node)) scroll_touchpad_begin(surface_, v);
  }
  void wheel_end(uint32_t node, float vx, float vy) override {
    if (VyxView* v = find_node(surface_, node)) scroll_wheel_end(surface_, v, vx, vy);
  }

 private:
  // A wheel burst or touchpad scroll ends when its container goes away.
  void watch_unmap(VyxView* view);
  Surface& surface_;
};

// Member order matters. The views refer to bindings and gestures, and pointer and wheel refer to
// views, containers and timers, so what is referred to is declared first and destroyed last. The
// zoom callback captures `this`, so the object must stay where it was built.
struct SurfaceInput {
  explicit SurfaceInput(Surface& surface) : views(surface, bindings, gestures), containers(surface) {
    // Lets the wheel rules offer a step to the pointer rules as a zoom; the returned bool passes
    // their answer back.
    wheel.zoom = [this](float x, float y, float dy) { return pointer.zoom_step(x, y, dy); };
    pointer.set_click_source(click_settings);
  }
  BindingMap bindings;
  vyx::GestureValues gestures;
  GtkViews views;
  GtkContainers containers;
  GlibTimers timers;
  input::PointerInput pointer{views, timers};
  input::WheelInput wheel{containers, timers};

  // Handed over as a function rather than a value, so the settings can be read again whenever the
  // pointer rules ask. Without default GtkSettings the ClickSettings defaults stand.
  static input::ClickSettings click_settings() {
    input::ClickSettings c;
    if (GtkSettings* settings = gtk_settings_get_default()) {
      // g_object_get writes through untyped pointers, so these must be ints to match the
      // properties, whatever types ClickSettings uses.
      int time = 0, distance = 0;
      g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
      c.time_ms = time;
      c.distance = distance;
    }
    return c;
  }
};

namespace {

// Creates the state when it is missing, so a call after reset_input_state starts afresh with no
// bindings. The static initializer installs the gesture log once for the whole process, not per
// surface.
SurfaceInput& input_of(Surface& surface) {
  static const bool routed = [] {
    // The framework's gesture rules report through the host's debug log.
    vyx::set_gesture_debug_log([](const std::string& line) { log::debug("vyx::gesture", [&] { return line; }); });
    return true;
  }();
  (void)routed;
  if (!surface.input) surface.input = std::make_shared<SurfaceInput>(surface);
  return *surface.input;
}

constexpr char kUnmapWatchKey[] = "vyx-input-unmap-watch";

// Carried from the unmap signal to the idle callback. The surface is held weakly because it may be
// gone by the time the main loop gets there.
struct UnmappedContainer {
  WeakSurface surface;
  uint32_t node;
};

}  // namespace

void GtkContainers::watch_unmap(VyxView* view) {
  // The node id rides on the widget: the handler may not borrow its state.
  if (g_object_get_data(G_OBJECT(view), kUnmapWatchKey)) return;
  // The stored id doubles as the mark that the handler is connected, which keeps later wheel steps
  // from connecting it again.
  g_object_set_data(G_OBJECT(view), kUnmapWatchKey, GSIZE_TO_POINTER(view_state(view)->node_id));
  // Unmapping happens inside tree changes that hold view states, so the end
  // runs from the main loop right after.
  auto on_unmap = +[](GtkWidget* widget, gpointer data) {
    const auto node = static_cast<uint32_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(widget), kUnmapWatchKey)));
    idle_boxed(G_PRIORITY_DEFAULT,
               +[](gpointer data) {
                 const auto& unmapped = unbox<UnmappedContainer>(data);
                 auto surface = unmapped.surface.lock();
                 // Checks surface->input instead of calling input_of: after a reset there is no
                 // scroll left to end, and fresh state should not be created just for that.
                 if (surface && surface->input) surface->input->wheel.container_unmapped(unmapped.node);
                 return G_SOURCE_REMOVE;
               },
               UnmappedContainer{unbox<WeakSurface>(data), node});
  };
  // The handler belongs to the widget and not to one burst, so an unmap is reported even when
  // nothing is scrolling.
  connect_boxed(view, "unmap", G_CALLBACK(on_unmap), surface_.weak_from_this());
}

namespace {

// The event's position in root-view coordinates, when it comes from the
// root's own GdkSurface.
std::optional<std::pair<float, float>> map_position(Surface& surface, GdkEvent* event) {
  GtkWidget* root = GTK_WIDGET(surface.root());
  GtkNative* native = root ? gtk_widget_get_native(root) : nullptr;
  // A popup has a GdkSurface of its own, and positions on it are measured from its own corner, so
  // they cannot be compared with the root's.
  if (!native || gdk_event_get_surface(event) != gtk_native_get_surface(native)) return std::nullopt;
  double x = 0, y = 0;
  if (!gdk_event_get_position(event, &x, &y)) return std::nullopt;
  double tx = 0, ty = 0;
  gtk_native_get_surface_transform(native, &tx, &ty);
  // Surface coordinates include the offset at which the native widget is drawn, so that is taken
  // off first. With x = 126 and tx = 26 the point is at 100 in the native widget, and
  // compute_point then carries it into the root view.
  graphene_point_t in{static_cast<float>(x - tx), static_cast<float>(y - ty)}, out;
  if (!gtk_widget_compute_point(GTK_WIDGET(native), root, &in, &out)) return std::nullopt;
  return std::pair{out.x, out.y};
}

// Sorts scrolling into wheel steps and touchpad motion. Plain directions are wheel notches of one
// step, so GDK_SCROLL_UP becomes dy = -1; smooth events are told apart by their unit.
bool handle_scroll(SurfaceInput& in, GdkEvent* event, float x, float y, double time) {
  float dx = 0, dy = 0;
  bool wheel = true;
  switch (gdk_scroll_event_get_direction(event)) {
    case GDK_SCROLL_UP: dy = -1; break;
    case GDK_SCROLL_DOWN: dy = 1; break;
    case GDK_SCROLL_LEFT: dx = -1; break;
    case GDK_SCROLL_RIGHT: dx = 1; break;
    case GDK_SCROLL_SMOOTH: {
      double ddx = 0, ddy = 0;
      gdk_scroll_event_get_deltas(event, &ddx, &ddy);
      dx = static_cast<float>(ddx);
      dy = static_cast<float>(ddy);
      // A stop ends the touchpad scroll and is not a movement, so it returns before the unit and
      // deltas are used.
      if (gdk_scroll_event_is_stop(event)) return in.wheel.touchpad_stop(time);
      // Fine-grained wheels also send smooth events. Their unit marks them as wheel steps, so a
      // half notch of 0.5 is still handled as a wheel.
      wheel = gdk_scroll_event_get_unit(event) == GDK_SCROLL_UNIT_WHEEL;
      break;
    }
  }
  if (!wheel) return in.wheel.touchpad(x, y, dx, dy, time);
  return in.wheel.wheel(x, y, dx, dy, gdk_event_get_modifier_state(event), time);
}

// A press that moves or maximizes the window holds no button for the views.
void window_took_press(input::PointerInput& pointer, const input::InputEvent& press) {
  // The press is recorded and then followed by a made-up release of the same button, because the
  // window move may swallow the real one and the button would seem held from then on.
  pointer.record_button_state(press);
  input::InputEvent released = press;
  released.type = input::EventType::ButtonRelease;
  // The copied state may still show buttons as held, which would contradict the release, so the
  // three button bits are cleared.
  released.state &= ~(GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK);
  pointer.record_button_state(released);
}

}  // namespace

bool handle_surface_event(Surface& surface, GdkEvent* event) {
  GdkEventType type = gdk_event_get_event_type(event);
  if (type >= GDK_EVENT_LAST || !surface.root()) return false;
  // Handlers run below may let go of the surface; this reference keeps it alive until the function
  // returns.
  std::shared_ptr<Surface> hold = surface.shared_from_this();
  SurfaceInput& in = input_of(surface);
  const double time = gdk_event_get_time(event);
  const bool emulated = gdk_event_get_pointer_emulated(event);
  input::InputEvent e;
  e.time = time;
  e.emulated = emulated;
  e.state = gdk_event_get_modifier_state(event);
  switch (type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL: {
      auto pos = map_position(surface, event);
      switch (type) {
        case GDK_MOTION_NOTIFY: e.type = input::EventType::Motion; break;
        case GDK_BUTTON_PRESS: e.type = input::EventType::ButtonPress; break;
        case GDK_BUTTON_RELEASE: e.type = input::EventType::ButtonRelease; break;
        case GDK_TOUCH_BEGIN: e.type = input::EventType::TouchBegin; break;
        case GDK_TOUCH_UPDATE: e.type = input::EventType::TouchUpdate; break;
        case GDK_TOUCH_END: e.type = input::EventType::TouchEnd; break;
        default: e.type = input::EventType::TouchCancel; break;
      }
      if (type == GDK_BUTTON_PRESS || type == GDK_BUTTON_RELEASE) e.button = gdk_button_event_get_button(event);
      // Relies on GDK declaring the four touch event types next to each other, from begin to
      // cancel.
      if (type >= GDK_TOUCH_BEGIN && type <= GDK_TOUCH_CANCEL) {
        // The sequence is an opaque identity for the touch's lifetime.
        e.sequence = reinterpret_cast<uintptr_t>(gdk_event_get_event_sequence(event));
      }
      if (!pos) {
        // An unmapped position only keeps the button state in step.
        if (!emulated) in.pointer.record_button_state(e);
        // The event is not stopped, so widgets on another surface, such as a popup, still receive
        // it.
        return false;
      }
      e.x = pos->first;
      e.y = pos->second;
      // Comes before the pointer rules so that a press taken by the title bar never starts a press
      // on a view. Emulated presses skip this check.
      if (type == GDK_BUTTON_PRESS && !emulated && title_bar_pressed(surface, event, e.x, e.y)) {
        window_took_press(in.pointer, e);
        return true;
      }
      if (type == GDK_MOTION_NOTIFY) {
        GdkDevice* device = gdk_event_get_device(event);
        // An event without a device counts as coming from a mouse. A device tool marks a pen even
        // when the source does not say so.
        GdkInputSource source = device ? gdk_device_get_source(device) : GDK_SOURCE_MOUSE;
        e.from_touch_device = gdk_event_get_device_tool(event) || source == GDK_SOURCE_PEN ||
                              source == GDK_SOURCE_TOUCHSCREEN || source == GDK_SOURCE_TABLET_PAD;
      }
      bool stop = in.pointer.handle(e);
      // Runs after the pointer rules, so over text with spans the cursor for the span is set last.
      if (type == GDK_MOTION_NOTIFY && !emulated) update_pointer_cursor(surface, e.x, e.y);
      return stop;
    }
    case GDK_SCROLL: {
      auto pos = map_position(surface, event);
      // An event with no usable position falls back to where the pointer was last seen; if there
      // is no such place either, it is left alone.
      if (pos) in.pointer.note_position(pos->first, pos->second);
      else pos = in.pointer.last_position();
      if (!pos) return false;
      return handle_scroll(in, event, pos->first, pos->second, time);
    }
    case GDK_TOUCHPAD_PINCH:
    case GDK_TOUCHPAD_HOLD: {
      auto pos = map_position(surface, event);
      if (pos) in.pointer.note_position(pos->first, pos->second);
      else pos = in.pointer.last_position();
      if (!pos) return false;
      auto phase = gdk_touchpad_event_get_gesture_phase(event);
      // Phases other than begin, update and end count as a cancel, so an unexpected one ends the
      // gesture instead of prolonging it.
      input::HoldPhase p = phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN    ? input::HoldPhase::Begin
                           : phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE ? input::HoldPhase::Update
                           : phase == GDK_TOUCHPAD_GESTURE_PHASE_END    ? input::HoldPhase::End
                                                                        : input::HoldPhase::Cancel;
      // Hold and pinch share the position and phase handling above but part here: a hold goes to
      // the wheel rules, a pinch to the pointer rules.
      if (type == GDK_TOUCHPAD_HOLD) return in.wheel.hold(p, pos->first, pos->second, time);
      e.type = input::EventType::TouchpadPinch;
      e.x = pos->first;
      e.y = pos->second;
      e.phase = p;
      e.scale = static_cast<float>(gdk_touchpad_event_get_pinch_scale(event));
      e.angle_delta = static_cast<float>(gdk_touchpad_event_get_pinch_angle_delta(event));
      return in.pointer.handle(e);
    }
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      e.type = type == GDK_KEY_PRESS ? input::EventType::KeyPress : input::EventType::KeyRelease;
      e.keyval = gdk_key_event_get_keyval(event);
      in.pointer.handle(e);
      // The answer of the pointer rules is ignored, so keys always travel on to the focused
      // widget.
      return false;
    case GDK_GRAB_BROKEN: {
      // GDK reports the end of a popup's own grab (a menu or a field's menu
      // closing) with the next click, on the popup's surface: only a grab of
      // the window's own surface took the presses it holds.
      GtkNative* native = gtk_widget_get_native(GTK_WIDGET(surface.root()));
      if (!native || gdk_event_get_surface(event) != gtk_native_get_surface(native)) return false;
      e.type = input::EventType::GrabBroken;
      in.pointer.handle(e);
      return false;
    }
    default: return false;
  }
}

void pointer_left_surface(Surface& surface) { input_of(surface).pointer.pointer_left(); }

// Dropping the state also cancels its waiting timers, through ~GlibTimers, and forgets the gesture
// bindings, which must be set again to take effect.
void reset_input_state(Surface& surface) {
  teardown_file_drop(surface);
  surface.input.reset();
}

// Only looks at existing state and, unlike the functions that go through input_of, creates none.
std::optional<std::pair<float, float>> last_pointer_position(Surface& surface) {
  return surface.input ? surface.input->pointer.last_position() : std::nullopt;
}

// The info carries no gesture binding here; chain_at looks bindings up at the time of the hit.
void update_pointer_listeners(Surface& surface, VyxView* view) {
  input_of(surface).pointer.update_listeners(view_info(view));
}

void update_pointer_cursor(Surface& surface, float x, float y) {
  HitResult hit = hit_test(surface.root(), x, y);
  if (!hit.view) return;
  auto point = root_to_view(surface, hit.view.get(), x, y);
  if (!point) return;
  bool has_spans = false;
  std::optional<input::SpanHit> span = pressable_span_at(hit.view.get(), point->first, point->second, &has_spans);
  // A view without spans keeps the cursor its handlers gave it.
  if (has_spans) set_view_cursor(hit.view.get(), span.has_value());
}

void set_pointer_binding(Surface& surface, VyxView* view, const PointerBinding& binding) {
  BindingMap& bindings = input_of(surface).bindings;
  const uint32_t node = view_state(view)->node_id;
  if (binding == PointerBinding{}) {
    bindings.erase(node);
  } else {
    // The widget is stored beside the binding so that another view that later takes over the id
    // does not inherit it. An earlier entry for the id is replaced.
    bindings[node] = {WeakWidget(GTK_WIDGET(view)), binding};
  }
}

PointerBinding gesture_binding(Surface& surface, VyxView* view) {
  return binding_of(&input_of(surface).bindings, view, view_state(view)->node_id);
}

void set_gesture_responder(Surface& surface, const HostCommand& command) {
  input::PointerInput& pointer = input_of(surface).pointer;
  if (const auto* set = std::get_if<cmd::SetJsResponder>(&command)) {
    // A `block` value that is not a boolean counts as false.
    pointer.set_responder(set->block.as_bool().value_or(false));
  } else if (std::holds_alternative<cmd::ClearJsResponder>(command)) {
    pointer.clear_responder();
  }
}

// Walks outward from the hit view, and the first view with a say decides. In a toolbar with
// window_drag On, a plain label has no say and the toolbar answers true, while a pressable button
// answers false before the toolbar is reached. A native widget, or a walk without an answer, gives
// false.
bool is_window_drag_area(Surface& surface, float x, float y) {
  HitResult hit = hit_test(surface.root(), x, y);
  if (!hit.view || hit.widget) return false;
  for (const ViewPtr& v : widget_ancestors(hit.view.get())) {
    auto s = view_state(v.get());
    // An explicit setting is checked before the text field and handler tests, so a pressable view
    // marked On still moves the window.
    if (s->style->window_drag != TriState::Unset) return s->style->window_drag == TriState::On;
    if (s->kind == ViewKind::TextInput) return false;
    ViewInfo info = view_info(v.get());
    if (info.pressable() || info.mask.has(ViewEventKind::Touch)) return false;
  }
  return false;
}

ViewPtr file_drop_target_at(Surface& surface, float x, float y) {
  HitResult hit = hit_test(surface.root(), x, y);
  if (!hit.view) return {};
  // The loop variable is a non-const reference so that the match can be moved out of the temporary
  // list, which lives until the loop ends.
  for (ViewPtr& v : widget_ancestors(hit.view.get())) {
    auto s = view_state(v.get());
    if (s->event_mask.has(ViewEventKind::FileDrop)) return std::move(v);
    // The search ends at a navigation layer or at node 1, so views further out do not receive the
    // drop. Both are tested for a FileDrop handler first and can take it themselves.
    if (s->kind == ViewKind::NavigationLayer || s->node_id == 1) return {};
  }
  return {};
}

}  // namespace vyx::host
