/*
 * Carries work between an engine and the widgets of its surface. The sink queues what the engine
 * pushes in the inbox and schedules a pump on the main loop; the pump applies operation batches to
 * the layout tree and the views, then runs a layout pass. While animations or frame requests are
 * pending, a tick callback on the root view serves them, and events and sizes go back through the
 * engine's sender. A surface is created without an engine, and starting one first clears what an
 * earlier one left. State cells abort on overlapping borrows, so the extent of each borrow
 * matters.
 */
#include "host/surface.hpp"

#include <gtk/gtk.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <string>
#include <cstdio>
#include <cstdlib>

#include "host/view/accessibility.hpp"
#include "host/apply_host_op.hpp"
#include "host/fps/frame_timing.hpp"
#include "host/gtk/glib_box.hpp"
#include "host/hooks.hpp"
#include "host/log.hpp"
#include "host/native/native_views.hpp"
#include "host/navigation/navigation.hpp"
#include "host/scroll/scroll_targeting.hpp"
#include "host/view/vyx_view.hpp"

namespace vyx::host {

namespace {

std::atomic<uint64_t> next_surface_id{1};

// Above GTK's layout and drawing (GDK_PRIORITY_REDRAW, 120), below input and
// timers: a window's batches are applied before the frame that draws them,
// however busy other windows keep the frame clock (a live remote desktop
// viewer repaints every frame), and never wait behind idle work.
constexpr int kPumpPriority = G_PRIORITY_HIGH_IDLE;

gboolean run_pump(gpointer data) {
  if (auto surface = boxed_surface(data)) pump_surface(*surface);
  return G_SOURCE_REMOVE;
}

}  // namespace

// False means the inbox is closed and the item is dropped. The check shares the lock with close,
// so nothing is queued after closing.
bool SurfaceInbox::push(InboxItem item) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  items_.push_back(std::move(item));
  return true;
}

// Takes the whole queue in one exchange, so the lock is not held while the items are applied; what
// arrives later waits for the next drain.
std::deque<InboxItem> SurfaceInbox::drain() {
  std::lock_guard lock(mutex_);
  return std::exchange(items_, {});
}

void SurfaceInbox::close() {
  // Declared before the lock and so destroyed after it: the destructors of the dropped items run
  // with the mutex released.
  std::deque<InboxItem> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(items_);
}

void SurfaceSink::wake_surface(InboxItem item) {
  inbox_->push(std::move(item));
  // Queued before the flag is raised, and the pump lowers it before
  // draining: every item has a pump that will see it.
  if (wake_pending_->exchange(true)) return;
  // Three pushes before the pump runs raise the flag once and queue one source, which drains all
  // three.
  idle_boxed(kPumpPriority, run_pump, surface_);
}

void SurfaceSink::push_op_batch(vyx::OpBatch batch) { wake_surface(inbox::OpBatch{std::move(batch)}); }
void SurfaceSink::push_host_text(std::string_view bytes) { wake_surface(inbox::HostText{std::string(bytes)}); }
void SurfaceSink::push_host_text_display(std::string text) { wake_surface(inbox::HostText{std::move(text)}); }
void SurfaceSink::request_surface_tick() { wake_surface(inbox::FrameRequest{}); }
void SurfaceSink::notify_host_callback() { wake_surface(inbox::HostCallback{}); }

Surface::Surface(uint64_t id, ViewPtr root, const vyx::DisplayInfo& display_info, std::shared_ptr<Hooks> hooks)
    : id_(id),
      hooks_(std::move(hooks)),
      root_(std::move(root)),
      applier("applier state", ApplierState(root_.get())),
      display(display_info),
      native(std::make_shared<NativeHost>()) {
  if (!hooks_) {
    std::fprintf(stderr, "vyx host: broken invariant: a surface made without its hooks\n");
    std::abort();
  }
}

Surface::~Surface() = default;

namespace {

// True stops the event, which in the capture phase set below keeps it from the widgets under the
// root. If the surface is gone, the event passes on.
gboolean on_surface_root_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
  auto surface = boxed_surface(data);
  return surface && surface->hooks().handle_surface_event(*surface, event);
}

void on_surface_root_leave(GtkEventControllerMotion*, gpointer data) {
  if (auto surface = boxed_surface(data)) surface->hooks().pointer_left_surface(*surface);
}

// The root's controllers hold the surface weakly: the root may outlive it
// in a window that still delivers events.
void install_root_controllers(Surface& surface) {
  GtkEventController* legacy = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
  connect_boxed(legacy, "event", G_CALLBACK(on_surface_root_event), surface.weak_from_this());
  gtk_widget_add_controller(GTK_WIDGET(surface.root()), legacy);
  GtkEventController* motion = gtk_event_controller_motion_new();
  connect_boxed(motion, "leave", G_CALLBACK(on_surface_root_leave), surface.weak_from_this());
  gtk_widget_add_controller(GTK_WIDGET(surface.root()), motion);
}

}  // namespace

std::shared_ptr<Surface> create_surface(const vyx::DisplayInfo& display, std::shared_ptr<Hooks> hooks) {
  uint64_t id = next_surface_id.fetch_add(1);
  ViewPtr root(VYX_VIEW(g_object_ref_sink(vyx_view_new())));
  *view_state_mut(root.get()) = new_view_state(1, ViewKind::Plain);
  gtk_widget_set_focusable(GTK_WIDGET(root.get()), FALSE);
  gtk_widget_set_hexpand(GTK_WIDGET(root.get()), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(root.get()), TRUE);
  // The surface has to be owned by a shared_ptr before its controllers are installed, because they
  // take it through weak_from_this.
  auto surface = std::make_shared<Surface>(id, std::move(root), display, std::move(hooks));
  attach_view(surface->root(), surface, surface->shared_hooks());
  attach_surface_root(surface->root(), surface);
  install_root_controllers(*surface);
  watch_root_window(surface);
  connect_frame_layout_hook(surface->root());
  return surface;
}

// Empties the surface but leaves the object usable: start_surface_engine calls this before each
// start, also when no engine has run yet.
void destroy_surface(Surface& surface) {
  // With the sender gone, send_engine_message drops whatever the rest of the teardown still tries
  // to send.
  surface.engine_sender.borrow_mut()->reset();
  // Sends the stop message and waits for the thread.
  surface.engine.reset();
  // Closed explicitly because a sink may still share the inbox after the reset below; its later
  // pushes are then refused.
  if (surface.inbox) surface.inbox->close();
  surface.inbox.reset();
  clear_view_registry(*surface.applier.borrow_mut());
  reset_navigation_state(*surface.navigation.borrow_mut());
  clear_native_views(surface);
  Hooks& hooks = surface.hooks();
  for (auto& [host, dialog] : hooks.take_open_dialogs(surface)) {
    if (host && dialog) unparent_view(host, dialog);
  }
  *surface.layout_tree.borrow_mut() = vyx::LayoutTree();
  hooks.reset_input_state(surface);
  hooks.teardown_text_selection(surface);
  hooks.clear_view_shortcuts(surface);
  surface.frame_requested = false;
}

Expected<void, std::string> start_surface_engine(const std::shared_ptr<Surface>& surface,
                                                 SurfaceEngineConfig config) {
  destroy_surface(*surface);
  // The queue and the flag are new for each start: a sink left from the previous engine keeps the
  // old pair and cannot reach these.
  surface->inbox = std::make_shared<SurfaceInbox>();
  surface->wake_pending = std::make_shared<std::atomic<bool>>(false);
  auto sink = std::make_shared<SurfaceSink>(surface->inbox, surface->wake_pending, surface);

  std::string font = surface->hooks().default_font_family();
  if (font.empty()) font = "sans-serif";

  vyx::EngineConfig engine;
  engine.root = std::move(config.root);
  if (config.make_text_service) {
    engine.make_text_service = [make = std::move(config.make_text_service), font] { return make(font); };
  }
  engine.sink = sink;
  engine.asset_loader = config.asset_loader;
  engine.display = surface->display;
  engine.data_dir = std::move(config.data_dir);
  engine.component_libraries = std::move(config.component_libraries);
  engine.values = std::move(config.engine_values);
  // Handed over with the configuration because there is no sender yet to send it through.
  if (surface->resources) engine.initial_messages.emplace_back(vyx::msg::Resources{surface->resources});
  // Frame timing is set up with the host, before its engine exists.
  if (surface->frame_timing) engine.frame_timing = surface->frame_timing->engine_stats();

  auto handle = config.spawn(std::move(engine));
  // A failed start leaves the surface without an engine and with an empty sender, so later
  // messages to the engine are dropped.
  if (!handle) {
    log::error(log::kSurface, "cannot start the engine: " + handle.error());
    return std::unexpected(handle.error());
  }
  surface->resource_loader = config.asset_loader;
  *surface->engine_sender.borrow_mut() = handle->sender();
  surface->engine.emplace(std::move(*handle));
  return {};
}

namespace {

bool layout_tree_only(const vyx::HostOp& op) {
  return std::holds_alternative<vyx::op::LayoutTreeOnly25>(op) || std::holds_alternative<vyx::op::LayoutTreeOnly30>(op);
}

}  // namespace

void pump_surface(Surface& target) {
  // Held for the pump: a step may drop the owner's reference.
  std::shared_ptr<Surface> surface = target.shared_from_this();
  ++surface->pumps;
  const auto pump_start = std::chrono::steady_clock::now();
  surface->wake_pending->store(false);
  std::deque<InboxItem> items;
  if (surface->inbox) items = surface->inbox->drain();

  bool batches = false;
  for (auto& item : items) {
    if (auto* batch = std::get_if<inbox::OpBatch>(&item)) {
      batches = true;
      accessibility_prepass(*surface->applier.borrow_mut(), batch->ops);
      for (const auto& op : batch->ops) {
        // This borrow ends with the statement, so the tree is free again while the operation is
        // applied to the views.
        surface->layout_tree.borrow_mut()->apply(op);
        if (layout_tree_only(op)) continue;
        // The applier stays exclusively borrowed for the whole call; code reached from here must
        // use the reference it is given, since borrowing the cell again aborts.
        apply_host_op(*surface->applier.borrow_mut(), surface, op);
      }
      auto applier = surface->applier.borrow_mut();
      // Cleared after each batch so that a layout animation left pending by this one does not
      // carry into the next.
      applier->pending_layout_animation.reset();
      sync_navigation(*surface);
      surface->hooks().top_overlay_child(*surface);
      surface->hooks().update_selection_cursor(*surface);
    } else if (auto* text = std::get_if<inbox::HostText>(&item)) {
      log::error(log::kSurface, text->text);
      if (surface->host_text_callback) surface->host_text_callback(text->text);
    } else if (std::holds_alternative<inbox::FrameRequest>(item)) {
      // Only noted here. The tick sends the message, so several requests in one pump become one
      // frame.
      surface->frame_requested = true;
    } else if (surface->host_callback) {
      surface->host_callback();
    }
  }
  record_surface_pump(*surface, std::chrono::steady_clock::now() - pump_start);
  // Batches drained together share one pass. It runs after the loop because it borrows the
  // applier, which a batch holds exclusively until its block ends.
  if (batches) apply_layout_pass(*surface);
  schedule_surface_tick(surface);
}

namespace {

bool needs_frames(Surface& surface) {
  return surface.frame_requested || surface.layout_tree.borrow()->has_pending_animations();
}

// The flag is cleared only when the callback is removed: cleared earlier, a second tick could be
// added, and left set, none could be installed again.
gboolean on_surface_tick(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto surface = boxed_surface(data);
  if (!surface) return G_SOURCE_REMOVE;
  surface_tick(*surface);
  if (needs_frames(*surface)) return G_SOURCE_CONTINUE;
  surface->tick_installed = false;
  return G_SOURCE_REMOVE;
}

}  // namespace

void schedule_surface_tick(const std::shared_ptr<Surface>& surface) {
  if (surface->tick_installed || !needs_frames(*surface)) return;
  surface->tick_installed = true;
  tick_boxed(GTK_WIDGET(surface->root()), on_surface_tick, WeakSurface(surface));
}

void surface_tick(Surface& surface) {
  if (surface.layout_tree.borrow()->has_pending_animations()) {
    // The shared borrow in the condition has ended by here, and this exclusive one ends before
    // apply_layout_pass borrows the tree again.
    surface.layout_tree.borrow_mut()->advance(vyx::LayoutTree::Clock::now());
    apply_layout_pass(surface);
  }
  if (surface.frame_requested) {
    surface.frame_requested = false;
    send_engine_message(surface, vyx::msg::Frame{});
  }
}

void send_engine_message(Surface& surface, vyx::EngineMessage message) {
  auto sender = surface.engine_sender.borrow();
  if (*sender) (*sender)->send(std::move(message));
}

void emit_view_event(Surface& surface, uint32_t node, uint32_t kind, vyx::Value value) {
  send_engine_message(surface, vyx::msg::ViewEvent{node, kind, std::move(value)});
}

void send_root_size(Surface& surface, float width, float height) {
  {
    auto state = view_state_mut(surface.root());
    // An unchanged size ends here, so repeated layouts at the same size send nothing to the
    // engine.
    if (state->frame.width == width && state->frame.height == height) return;
    state->frame.width = width;
    state->frame.height = height;
  }
  // The stored metrics are updated first because the DisplayMetrics message below is made from
  // them.
  surface.display.root_width = width;
  surface.display.root_height = height;
  send_engine_message(surface, vyx::msg::RootSize{width, height});
  send_engine_message(surface, vyx::msg::DisplayMetrics{surface.display});
  fit_layers_to_root(surface);
  surface.hooks().apply_width_requests(surface, width, height);
}

void send_display_metrics(Surface& surface, vyx::DisplayInfo info) {
  if (info == surface.display) return;
  // Replaces the whole record, root size included, so the info passed in has to carry the current
  // root size.
  surface.display = std::move(info);
  send_engine_message(surface, vyx::msg::DisplayMetrics{surface.display});
  surface.hooks().apply_color_scheme(surface);
}

void apply_layout_pass(Surface& surface) {
  ++surface.layout_passes;
  std::vector<vyx::LayoutEvent> events;
  std::vector<AnimatedPropRequest> native_props;
  {
    // Property requests and events are collected while the tree is borrowed and handed on after
    // the block, so the code they reach may borrow the tree.
    auto tree = surface.layout_tree.borrow_mut();
    {
      auto applier = surface.applier.borrow();
      apply_frames(*tree, applier->registry);
    }
    native_props = collect_native_animated_props(*tree, surface);
    events = tree->take_layout_events();
  }
  update_scroll_containers(surface);
  deliver_native_animated_props(surface, native_props);
  if (!events.empty()) send_engine_message(surface, vyx::msg::LayoutEvents{std::move(events)});
}

namespace {

// Override slots: 0 is a number, 1 a colour, 2 to 17 the transform slots 0 to 15, and 18 and 19
// two more colours.
constexpr int kFirstTransformIndex = 2;
// Transform slots 0 to 7: applied at allocation, so the parent allocates again.
constexpr uint32_t kGeometrySlots = slot_mask(kFirstTransformIndex, 8);

uint32_t to_raw(const vyx::ChangedValueRef& value) {
  if (auto* raw = std::get_if<uint32_t>(&value)) return *raw;
  float v = std::get<float>(value);
  if (std::isnan(v) || v <= 0) return 0;
  // The constant is 2^32 once stored as a float, and the largest float below it is 4294967040, so
  // what passes fits the cast, which is undefined out of range. NaN and -3 give 0, and 12.9 gives
  // 12.
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<uint32_t>(v);
}

float to_number(const vyx::ChangedValueRef& value) {
  auto* v = std::get_if<float>(&value);
  return v ? *v : 0.0f;
}

}  // namespace

void apply_frames(vyx::LayoutTree& tree, const ViewRegistry& registry) {
  // Runs for every animated view on every frame: nothing here allocates
  // once the buffers have grown, and a view whose values did not change
  // costs its registry slot and the head of its state.
  std::vector<vyx::UniformUpdate> custom;
  for (const vyx::ChangedValues::Group& group : tree.take_changed()) {
    VyxView* view = registry.find(group.node);
    if (!view) continue;
    OverrideValues values;
    custom.clear();
    for (const auto& e : group.values) {
      switch (e.kind) {
        case 0: values.put(0, vyx::AnimatedValue::number(to_number(e.value))); break;
        case 1: values.put(1, vyx::AnimatedValue::color(to_raw(e.value))); break;
        case 2: values.put(18, vyx::AnimatedValue::color(to_raw(e.value))); break;
        case 3: values.put(19, vyx::AnimatedValue::color(to_raw(e.value))); break;
        case 4:
          // Slot 15 lands on 17, the last transform slot; 16 would overwrite 18, which holds the
          // colour of kind 2.
          if (e.slot <= 15) values.put(kFirstTransformIndex + e.slot, vyx::AnimatedValue::number(to_number(e.value)));
          break;
        case 5: {
          bool raw = std::holds_alternative<uint32_t>(e.value);
          // The float's bits are kept, not converted: 1.0f becomes 0x3F800000, and the 0 stored
          // beside it tells that the bits are a float.
          uint32_t bits = raw ? std::get<uint32_t>(e.value) : std::bit_cast<uint32_t>(std::get<float>(e.value));
          custom.push_back({e.key, raw ? 1u : 0u, bits});
          break;
        }
        default: break;
      }
    }
    uint32_t changed = 0;
    bool text_field = false;
    {
      auto state = view_state_mut(view);
      // Equal values need no store.
      changed = state->overrides.replace(values);
      text_field = state->kind == ViewKind::TextInput;
    }
    // A change in the first eight transform slots needs the parent to place the view again; when
    // only other slots changed, the content is marked dirty instead.
    if (changed & kGeometrySlots) {
      if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view))) gtk_widget_queue_allocate(parent);
      gtk_widget_queue_draw(GTK_WIDGET(view));
    } else if (changed) {
      set_content_dirty(view, true);
      gtk_widget_queue_draw(GTK_WIDGET(view));
    }
    if (changed) {
      Hooks& hooks = view_hooks(view);
      hooks.invalidate_backdrops(view);
      // Only a text field has a text-colour rule to refresh.
      if (text_field) hooks.text_color_css(view);
    }
    // Custom values have no slot in the overrides, so they are passed on even when changed is 0.
    if (!custom.empty()) {
      Hooks& hooks = view_hooks(view);
      hooks.update_canvas_variables(view, custom);
      hooks.apply_shader_uniforms(view, custom);
    }
  }
}

}  // namespace vyx::host
