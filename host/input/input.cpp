#include "host/input/input.hpp"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <set>

#include "host/apply_host_op.hpp"
#include "host/file_drop.hpp"
#include "host/hit_testing.hpp"
#include "host/input/input_core.hpp"
#include "host/input/wheel_input.hpp"
#include "host/log.hpp"
#include "host/navigation.hpp"
#include "host/scroll_motion.hpp"
#include "host/scroll_targeting.hpp"
#include "host/selectable_view.hpp"
#include "host/surface.hpp"
#include "host/vyx_view.hpp"

namespace vyx::host {

using input::ViewInfo;

namespace {

constexpr const char* kInputLog = "vyx::input";

input::ViewInfo view_info(VyxView* view) {
  auto s = view_state(view);
  ViewInfo info;
  info.node = s->node_id;
  info.mask = s->event_mask;
  info.pressed_style = s->style.style_flags & kStyleFlagPressed;
  info.hovered_style = s->style.style_flags & kStyleFlagHovered;
  info.text_field = s->kind == ViewKind::TextInput;
  info.scroll_container = s->scroll.has_value();
  info.press = s->style.press == TriState::On    ? ViewInfo::PressSetting::Allow
               : s->style.press == TriState::Off ? ViewInfo::PressSetting::Refuse
                                                 : ViewInfo::PressSetting::Unset;
  info.long_press_delay = s->style.long_press_delay_ms;
  info.width = s->frame.width;
  info.height = s->frame.height;
  info.slop_top = s->style.hit_slop.top;
  info.slop_right = s->style.hit_slop.right;
  info.slop_bottom = s->style.hit_slop.bottom;
  info.slop_left = s->style.hit_slop.left;
  return info;
}

// One-shot GLib timers; a fired or removed id is forgotten.
class GlibTimers : public input::TimerSource {
 public:
  ~GlibTimers() override {
    for (auto& [id, source] : live_) g_source_remove(source);
  }
  uint64_t add(uint32_t delay_ms, std::function<void()> fire) override {
    uint64_t id = next_++;
    auto* call = new Call{this, id, std::move(fire)};
    live_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run, call, [](gpointer p) { delete static_cast<Call*>(p); });
    return id;
  }
  void remove(uint64_t id) override {
    auto it = live_.find(id);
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
  static gboolean run(gpointer data) {
    auto* call = static_cast<Call*>(data);
    call->owner->live_.erase(call->id);
    call->fire();
    return G_SOURCE_REMOVE;
  }
  std::map<uint64_t, guint> live_;
  uint64_t next_ = 1;
};

VyxView* find_node(Surface& surface, uint32_t node) {
  if (surface.applier.exclusively_borrowed()) return nullptr;
  return surface.applier.borrow()->registry.find(node);
}

vyx::ValueObject pointer_payload(const std::vector<float>& p, uint32_t modifiers) {
  return vyx::ValueObject{{"modifiers", vyx::Value(static_cast<double>(modifiers))},
                          {"x", vyx::Value(static_cast<double>(p[0]))},
                          {"y", vyx::Value(static_cast<double>(p[1]))},
                          {"rootX", vyx::Value(static_cast<double>(p[2]))},
                          {"rootY", vyx::Value(static_cast<double>(p[3]))}};
}

class GtkViews : public input::InputViews {
 public:
  explicit GtkViews(Surface& surface) : surface_(surface) {}
  std::vector<ViewInfo> chain_at(float x, float y, bool* native) override {
    HitResult hit = hit_test(surface_.root(), x, y);
    *native = static_cast<bool>(hit.widget);
    std::vector<ViewInfo> chain;
    if (!hit.view) return chain;
    for (const ViewPtr& v : widget_ancestors(hit.view.get())) chain.push_back(view_info(v.get()));
    return chain;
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
  void set_interaction(uint32_t node, uint16_t bit, bool on) override {
    VyxView* view = find_node(surface_, node);
    if (!view) return;
    uint16_t state;
    {
      auto s = view_state_mut(view);
      uint16_t next = on ? (s->interaction_state | bit) : (s->interaction_state & ~bit);
      if (next == s->interaction_state) return;
      s->interaction_state = state = next;
    }
    send_engine_message(surface_, vyx::msg::InteractionState{node, state});
  }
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
};

class GtkContainers : public input::ScrollContainers {
 public:
  explicit GtkContainers(Surface& surface) : surface_(surface) {}
  std::optional<uint32_t> target_at(float x, float y, float dx, float dy) override {
    ViewPtr v = scroll_target_at(surface_, x, y, dx, dy);
    if (!v) return std::nullopt;
    return view_state(v.get())->node_id;
  }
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
    if (VyxView* v = find_node(surface_, node)) scroll_wheel(surface_, v, dx, dy);
  }
  void touchpad_begin(uint32_t node) override {
    if (VyxView* v = find_node(surface_, node)) scroll_touchpad_begin(surface_, v);
  }
  void wheel_end(uint32_t node, float vx, float vy) override {
    if (VyxView* v = find_node(surface_, node)) scroll_wheel_end(surface_, v, vx, vy);
  }

 private:
  Surface& surface_;
};

struct SurfaceInput {
  explicit SurfaceInput(Surface& surface) : views(surface), containers(surface) {}
  GtkViews views;
  GtkContainers containers;
  GlibTimers timers;
  input::PointerInput pointer{views, timers, click_settings()};
  input::WheelInput wheel{containers, timers};

  static input::ClickSettings click_settings() {
    input::ClickSettings c;
    if (GtkSettings* settings = gtk_settings_get_default()) {
      int time = 0, distance = 0;
      g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
      c.time_ms = time;
      c.distance = distance;
    }
    return c;
  }
};

std::map<uint64_t, std::unique_ptr<SurfaceInput>>& inputs() {
  static std::map<uint64_t, std::unique_ptr<SurfaceInput>> map;
  return map;
}

SurfaceInput& input_of(Surface& surface) {
  auto& slot = inputs()[surface.id()];
  if (!slot) slot = std::make_unique<SurfaceInput>(surface);
  return *slot;
}

// The event's position in root-view coordinates, when it comes from the
// root's own GdkSurface.
std::optional<std::pair<float, float>> map_position(Surface& surface, GdkEvent* event) {
  GtkWidget* root = GTK_WIDGET(surface.root());
  GtkNative* native = root ? gtk_widget_get_native(root) : nullptr;
  if (!native || gdk_event_get_surface(event) != gtk_native_get_surface(native)) return std::nullopt;
  double x = 0, y = 0;
  if (!gdk_event_get_position(event, &x, &y)) return std::nullopt;
  double tx = 0, ty = 0;
  gtk_native_get_surface_transform(native, &tx, &ty);
  graphene_point_t in{static_cast<float>(x - tx), static_cast<float>(y - ty)}, out;
  if (!gtk_widget_compute_point(GTK_WIDGET(native), root, &in, &out)) return std::nullopt;
  return std::pair{out.x, out.y};
}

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
      if (gdk_scroll_event_is_stop(event)) return in.wheel.touchpad_stop(time);
      wheel = gdk_scroll_event_get_unit(event) == GDK_SCROLL_UNIT_WHEEL;
      break;
    }
  }
  if (!wheel) return in.wheel.touchpad(x, y, dx, dy, time);
  return in.wheel.wheel(x, y, dx, dy, gdk_event_get_modifier_state(event), time);
}

}  // namespace

bool handle_surface_event(Surface& surface, GdkEvent* event) {
  GdkEventType type = gdk_event_get_event_type(event);
  if (type >= GDK_EVENT_LAST || !surface.root()) return false;
  std::shared_ptr<Surface> hold = find_surface(surface.id());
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
    case GDK_BUTTON_RELEASE: {
      auto pos = map_position(surface, event);
      if (type != GDK_MOTION_NOTIFY) e.button = gdk_button_event_get_button(event);
      e.type = type == GDK_MOTION_NOTIFY   ? input::EventType::Motion
               : type == GDK_BUTTON_PRESS ? input::EventType::ButtonPress
                                          : input::EventType::ButtonRelease;
      if (!pos) {
        // An unmapped position only keeps the button state in step.
        if (!emulated) in.pointer.record_button_state(e);
        return false;
      }
      e.x = pos->first;
      e.y = pos->second;
      if (type == GDK_MOTION_NOTIFY) {
        GdkDevice* device = gdk_event_get_device(event);
        GdkInputSource source = device ? gdk_device_get_source(device) : GDK_SOURCE_MOUSE;
        e.from_touch_device = gdk_event_get_device_tool(event) || source == GDK_SOURCE_PEN ||
                              source == GDK_SOURCE_TOUCHSCREEN || source == GDK_SOURCE_TABLET_PAD;
      }
      return in.pointer.handle(e);
    }
    case GDK_SCROLL: {
      auto pos = map_position(surface, event);
      if (!pos) pos = in.pointer.last_position();
      if (!pos) return false;
      return handle_scroll(in, event, pos->first, pos->second, time);
    }
    case GDK_TOUCHPAD_HOLD: {
      auto pos = map_position(surface, event);
      if (!pos) pos = in.pointer.last_position();
      if (!pos) return false;
      auto phase = gdk_touchpad_event_get_gesture_phase(event);
      input::HoldPhase p = phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN    ? input::HoldPhase::Begin
                           : phase == GDK_TOUCHPAD_GESTURE_PHASE_UPDATE ? input::HoldPhase::Update
                           : phase == GDK_TOUCHPAD_GESTURE_PHASE_END    ? input::HoldPhase::End
                                                                        : input::HoldPhase::Cancel;
      return in.wheel.hold(p, pos->first, pos->second, time);
    }
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      e.type = type == GDK_KEY_PRESS ? input::EventType::KeyPress : input::EventType::KeyRelease;
      e.keyval = gdk_key_event_get_keyval(event);
      in.pointer.handle(e);
      return false;
    case GDK_GRAB_BROKEN:
      e.type = input::EventType::GrabBroken;
      in.pointer.handle(e);
      return false;
    default: return false;
  }
}

void pointer_left_surface(Surface& surface) { input_of(surface).pointer.pointer_left(); }

void reset_input_state(uint64_t surface_id) {
  teardown_file_drop(surface_id);
  inputs().erase(surface_id);
}

void update_pointer_listeners(Surface& surface, VyxView* view) {
  input_of(surface).pointer.update_listeners(view_info(view));
}

void set_gesture_responder(Surface& surface, const HostCommand& command) {
  input::PointerInput& pointer = input_of(surface).pointer;
  if (const auto* set = std::get_if<cmd::SetJsResponder>(&command)) {
    pointer.set_responder(set->block.as_bool().value_or(false));
  } else if (std::holds_alternative<cmd::ClearJsResponder>(command)) {
    pointer.clear_responder();
  }
}

bool is_window_drag_area(Surface& surface, float x, float y) {
  HitResult hit = hit_test(surface.root(), x, y);
  if (!hit.view || hit.widget) return false;
  for (const ViewPtr& v : widget_ancestors(hit.view.get())) {
    auto s = view_state(v.get());
    if (s->style.window_drag != TriState::Unset) return s->style.window_drag == TriState::On;
    if (s->kind == ViewKind::TextInput) return false;
    ViewInfo info = view_info(v.get());
    if (info.pressable() || info.mask.has(ViewEventKind::Touch)) return false;
  }
  return false;
}

ViewPtr file_drop_target_at(Surface& surface, float x, float y) {
  HitResult hit = hit_test(surface.root(), x, y);
  if (!hit.view) return {};
  for (ViewPtr& v : widget_ancestors(hit.view.get())) {
    auto s = view_state(v.get());
    if (s->event_mask.has(ViewEventKind::FileDrop)) return std::move(v);
    if (s->kind == ViewKind::NavigationLayer || s->node_id == 1) return {};
  }
  return {};
}

}  // namespace vyx::host
