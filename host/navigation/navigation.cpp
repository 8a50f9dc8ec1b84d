/*
 * Keeps the records of containers, screens, attachments and layers in step with the widget tree
 * and decides which changes are animated. Calls about single views update their record at once and
 * queue what needs the whole picture, such as changed containers and newly opened layers.
 * sync_navigation later works through those queues; for a container it compares the old screen
 * history with the new one and starts a push or a pop. The entry points borrow the NavState
 * themselves, while helpers given a NavState run inside the caller's borrow, so a helper must not
 * call back into an entry point.
 */
#include "host/navigation/navigation.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "host/hooks.hpp"
#include "host/navigation/nav_back.hpp"
#include "host/navigation/nav_transitions.hpp"
#include "host/surface.hpp"
#include "host/view/vyx_view.hpp"
#include "host/gtk/widget_tree.hpp"

namespace vyx::host {

namespace {

constexpr GdkRGBA kLightBackground{0.98f, 0.98f, 0.98f, 1.0f};
constexpr GdkRGBA kDarkBackground{0.141f, 0.141f, 0.141f, 1.0f};

uint8_t color_scheme(const Surface& surface) { return surface.display.dark ? 1 : 0; }

void set_background_color(NavScreen& record, uint8_t scheme) {
  nav_layer_set_background(record.background.get(), scheme == 1 ? kDarkBackground : kLightBackground);
}

// Used for screen backgrounds and for ghosts. Sinking the floating reference makes the returned
// pointer an owner, and pointer input and focus pass the widget by.
NavLayerPtr new_nav_widget() {
  NavLayerPtr layer(VYX_NAV_LAYER(g_object_ref_sink(vyx_nav_layer_new())));
  gtk_widget_set_can_target(GTK_WIDGET(layer.get()), FALSE);
  gtk_widget_set_focusable(GTK_WIDGET(layer.get()), FALSE);
  return layer;
}

// Takes a foreign widget out of whatever hosts it.
void remove_hosted(GtkWidget* widget) {
  GtkWidget* parent = gtk_widget_get_parent(widget);
  // A widget without a parent is already out, so a second call does nothing.
  if (!parent) return;
  if (VYX_IS_VIEW(parent)) {
    unparent_view(VYX_VIEW(parent), widget);
  } else {
    gtk_widget_unparent(widget);
  }
}

// Only takes the background out of the tree; erasing the record is left to the caller.
void forget_screen(NavScreen& record) {
  if (record.background) remove_hosted(GTK_WIDGET(record.background.get()));
}

// The record is made on first use, so options can arrive before the layer opens and are kept until
// then.
NavLayer& layer_record(NavState& state, uint32_t id) {
  auto [it, inserted] = state.layers.try_emplace(id);
  if (inserted) it->second.node_id = id;
  return it->second;
}

void hide_widget(GtkWidget* widget) {
  // A widget that is hidden already returns here, so focus is released only when something really
  // disappears.
  if (!gtk_widget_get_child_visible(widget)) return;
  release_focus_within(widget);
  gtk_widget_set_child_visible(widget, FALSE);
}

}  // namespace

// Backgrounds, ghosts and effect overlays are no views and are left out. The list owns references,
// so callers may hide or move children while they walk it.
std::vector<ViewPtr> child_views(GtkWidget* widget) {
  std::vector<ViewPtr> views;
  for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) {
    if (VYX_IS_VIEW(c)) views.push_back(ref_view(VYX_VIEW(c)));
  }
  return views;
}

VyxView* parent_view(GtkWidget* widget) {
  GtkWidget* parent = gtk_widget_get_parent(widget);
  return parent && VYX_IS_VIEW(parent) ? VYX_VIEW(parent) : nullptr;
}

void refresh_widget_paintable(GdkPaintable* paintable, GtkWidget* widget) {
  // An unmapped widget has nothing to render, so the paintable keeps the picture it has.
  if (!gtk_widget_get_mapped(widget)) return;
  // Setting the widget is what renders the picture at once.
  gtk_widget_paintable_set_widget(GTK_WIDGET_PAINTABLE(paintable), nullptr);
  // GTK ignores a call that sets the widget already set, which is why null goes in between.
  gtk_widget_paintable_set_widget(GTK_WIDGET_PAINTABLE(paintable), widget);
}

// The returned node is immutable, so it keeps this picture even when the paintable is pointed at
// another widget afterwards.
RenderNodePtr paintable_picture(GdkPaintable* paintable, float width, float height) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  RenderNodePtr node(gtk_snapshot_free_to_node(snapshot));
  // A widget that draws nothing still leaves, as an empty picture.
  if (!node) node.reset(gsk_container_node_new(nullptr, 0));
  return node;
}

void set_transition_opacity(VyxView* view, float opacity) {
  {
    // The write access ends with this block, before mark_content_dirty is given the view. An
    // unchanged value returns early and causes no redraw.
    auto s = view_state_mut(view);
    if (s->transition_opacity == opacity) return;
    s->transition_opacity = opacity;
  }
  mark_content_dirty(view);
}

void reset_to_rest(VyxView* view) {
  set_host_translation(view, 0, 0);
  set_transition_opacity(view, 1.0f);
}

// Kind 0 follows the motion setting and 1 is a fade. Other kinds have no duration, so the change
// is immediate unless an effect is registered, which brings its own.
NavAnimation nav_animation(uint8_t kind, bool reduce_motion) {
  switch (kind) {
    case 0: return default_nav_animation(reduce_motion);
    case 1: return {NavStyle::Fade, kFadeMs};
    default: return {NavStyle::Slide, std::nullopt};
  }
}

NavAnimation default_nav_animation(bool reduce_motion) {
  return reduce_motion ? NavAnimation{NavStyle::Fade, kFadeMs} : NavAnimation{NavStyle::Slide, kSlideMs};
}

// Reduced motion switches effects off even where one is registered. The pointer leads into the
// effects map and holds only until that entry is erased.
const NavEffect* nav_effect(const NavState& state, const Surface& surface, uint32_t node) {
  if (surface.display.reduce_motion) return nullptr;
  auto it = state.effects.find(node);
  return it == state.effects.end() ? nullptr : &it->second;
}

uint8_t screen_animation_kind(const NavScreen& record) { return record.options.options[7]; }
uint8_t layer_animation_kind(const NavLayer& record) { return record.options[4]; }

// The first call creates the record with a reference to the view and its background widget; later
// calls find it. Being in a map, the record stays at its address when others are added.
NavScreen& screen_record(NavState& state, VyxView* view) {
  const uint32_t id = node_of(view);
  auto [it, inserted] = state.screens.try_emplace(id);
  if (inserted) {
    NavScreen& r = it->second;
    r.node_id = id;
    r.screen = ref_view(view);
    r.background = new_nav_widget();
    // First child: drawn under the screen's content.
    gtk_widget_insert_after(GTK_WIDGET(r.background.get()), GTK_WIDGET(view), nullptr);
  }
  return it->second;
}

// The last id in the history is the screen to show; an empty history hides them all. Children of
// other kinds are left alone.
void show_top_screen(NavState& state, uint32_t container_id) {
  auto it = state.containers.find(container_id);
  if (it == state.containers.end()) return;
  const NavContainer& c = it->second;
  const std::optional<uint32_t> top =
      c.history.back.empty() ? std::nullopt : std::optional<uint32_t>(c.history.back.back());
  for (const ViewPtr& child : child_views(GTK_WIDGET(c.container.get()))) {
    if (view_kind(child.get()) != ViewKind::NavigationScreen) continue;
    if (top == node_of(child.get())) {
      gtk_widget_set_child_visible(GTK_WIDGET(child.get()), TRUE);
    } else {
      hide_widget(GTK_WIDGET(child.get()));
    }
    // Hidden screens are reset too, so that no shift or opacity from an animation is left when one
    // returns to the top.
    reset_to_rest(child.get());
  }
}

// With a layer open, only the topmost one can take focus: with A below B, both A and the page
// behind are closed to the keyboard. Without an open layer, every child view of the root can take
// focus.
void update_layer_focusability(NavState& state, Surface& surface) {
  VyxView* top = nullptr;
  if (!state.layer_stack.empty()) {
    auto it = state.layers.find(state.layer_stack.back());
    if (it != state.layers.end()) top = it->second.layer.get();
  }
  for (const ViewPtr& child : child_views(GTK_WIDGET(surface.root()))) {
    gtk_widget_set_can_focus(GTK_WIDGET(child.get()), !top || child.get() == top);
  }
}

void refresh_screen_record(NavScreen& r) {
  const Rect f = view_state(r.screen.get())->frame;
  // A size is never -1, so the first call attaches the background; after that it is placed again
  // only when the screen's size changes.
  if (f.width != r.background_width || f.height != r.background_height) {
    r.background_width = f.width;
    r.background_height = f.height;
    attach_child_widget(r.screen.get(), GTK_WIDGET(r.background.get()), Rect{0, 0, f.width, f.height});
  }
  const bool selected = r.options.attachment_selected();
  for (const ViewPtr& a : r.attachments) {
    // If the selected id matches no attachment, all of them end up hidden.
    if (selected && node_of(a.get()) == r.options.attachment()) {
      gtk_widget_set_child_visible(GTK_WIDGET(a.get()), TRUE);
    } else {
      hide_widget(GTK_WIDGET(a.get()));
    }
  }
}

// The size is taken from size_view, for which the callers here pass the container instead of the
// screen. A selected attachment sets the top inset to 0 and leaves the other edges alone.
void report_screen_insets(NavScreen& record, Surface& surface, VyxView* size_view) {
  const Rect f = view_state(size_view)->frame;
  EdgeInsets insets = surface.display.system_insets;
  if (record.options.attachment_selected()) insets.top = 0;
  report_insets(surface, record.node_id, record.viewport, insets, f.width, f.height);
}

void fit_layer_to_root(NavState& state, Surface& surface, uint32_t layer_id) {
  auto it = state.layers.find(layer_id);
  // A closed layer has a record but no view, and there is nothing to fit.
  if (it == state.layers.end() || !it->second.layer) return;
  VyxView* layer = it->second.layer.get();
  const Rect root = view_state(surface.root())->frame;
  const Rect fitted{0, 0, root.width, root.height};
  bool changed;
  {
    auto s = view_state_mut(layer);
    changed = !(s->frame == fitted);
    s->frame = fitted;
  }
  if (changed) {
    gtk_widget_queue_allocate(GTK_WIDGET(layer));
    // The parent is queued as well, because a GTK widget gets its allocation from its parent.
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(layer))) gtk_widget_queue_allocate(parent);
    gtk_widget_queue_draw(GTK_WIDGET(layer));
    view_hooks(layer).invalidate_view_backdrops(layer);
  }
  // Reported even when the frame is unchanged, since the system insets can change on their own.
  report_insets(surface, layer_id, it->second.viewport, surface.display.system_insets, root.width, root.height);
}

void fit_layers_to_root(Surface& surface) {
  // An allocation inside a navigation step: the next root size change fits them.
  if (surface.navigation.borrowed()) return;
  auto state = surface.navigation.borrow_mut();
  // The walk uses a copy, so it does not depend on the stack staying unchanged while layers are
  // fitted.
  const std::vector<uint32_t> stack = state->layer_stack;
  for (uint32_t id : stack) fit_layer_to_root(*state, surface, id);
}

// Marks the container for the next sync_navigation, once however many children change. A null
// child stands for a removal: the container alone is enough, as sync_container reads the children
// from the tree.
void note_container_child(Surface& surface, VyxView* container, VyxView* child) {
  auto state = surface.navigation.borrow_mut();
  const uint32_t id = node_of(container);
  auto [it, inserted] = state->containers.try_emplace(id);
  if (inserted) {
    it->second.node_id = id;
    it->second.container = ref_view(container);
  }
  if (child && view_kind(child) == ViewKind::NavigationScreen) screen_record(*state, child);
  if (std::ranges::find(state->pending_containers, id) == state->pending_containers.end()) {
    state->pending_containers.push_back(id);
  }
}

void container_frame_changed(Surface& surface, VyxView* container) {
  auto state = surface.navigation.borrow_mut();
  auto it = state->containers.find(node_of(container));
  if (it == state->containers.end()) return;
  // The history dates from the last sync. A screen added since is not in it and gets its insets
  // from sync_container.
  for (uint32_t id : it->second.history.back) {
    auto s = state->screens.find(id);
    if (s != state->screens.end()) report_screen_insets(s->second, surface, container);
  }
}

void set_screen_options(Surface& surface, VyxView* view, const vyx::ScreenOptions& options) {
  auto state = surface.navigation.borrow_mut();
  NavScreen& r = screen_record(*state, view);
  r.options = options;
  set_background_color(r, color_scheme(surface));
  refresh_screen_record(r);
  VyxView* parent = parent_view(GTK_WIDGET(view));
  // A screen that is not in a container yet has no size to report; it gets its first report when
  // the container is synced.
  if (parent && view_kind(parent) == ViewKind::NavigationContainer) report_screen_insets(r, surface, parent);
}

void configure_nav_layer(Surface& surface, VyxView* layer, const vyx::LayerOptions& options) {
  auto state = surface.navigation.borrow_mut();
  const uint32_t id = node_of(layer);
  layer_record(*state, id).options = options;
  // Does nothing for a layer that is still closed; open_nav_layer fits it later.
  fit_layer_to_root(*state, surface, id);
}

void open_nav_layer(Surface& surface, VyxView* layer) {
  auto state = surface.navigation.borrow_mut();
  const uint32_t id = node_of(layer);
  NavLayer& r = layer_record(*state, id);
  // Opening an open layer changes nothing, so it cannot be on the stack twice.
  if (r.layer) return;
  GtkWidget* root = GTK_WIDGET(surface.root());
  r.focus_memory.set(nullptr);
  GtkRoot* top = gtk_widget_get_root(root);
  if (top && GTK_IS_WINDOW(top)) {
    GtkWidget* focus = gtk_root_get_focus(top);
    // Only focus inside this surface's root is taken and remembered. Focus elsewhere in the window
    // stays where it is.
    if (focus && gtk_widget_is_ancestor(focus, root)) {
      gtk_root_set_focus(top, nullptr);
      r.focus_memory.set(focus);
    }
  }
  // The reference is taken before the unparenting below, which could otherwise release the last
  // one and destroy the layer.
  r.layer = ref_view(layer);
  r.paintable = PaintablePtr(gtk_widget_paintable_new(GTK_WIDGET(layer)));
  r.dismissed_by_back = false;
  r.viewport = {};
  GtkWidget* widget = GTK_WIDGET(layer);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
    gtk_widget_unparent(widget);
    gtk_widget_queue_allocate(parent);
  }
  // Null as the next sibling puts the layer last among the root's children, so it is drawn over
  // the others.
  gtk_widget_insert_before(widget, root, nullptr);
  gtk_widget_queue_allocate(root);
  state->layer_stack.push_back(id);
  update_layer_focusability(*state, surface);
  fit_layer_to_root(*state, surface, id);
  // The animation and the Show event wait for sync_navigation.
  state->new_layers.push_back(id);
}

void set_navigation_effect(Surface& surface, uint32_t node, const std::optional<vyx::op::NavEffectSetting>& setting) {
  auto state = surface.navigation.borrow_mut();
  if (!setting || !setting->effect) {
    state->effects.erase(node);
    return;
  }
  // An effect without a usable duration runs as long as a slide.
  double duration = setting->duration_ms.value_or(kSlideMs);
  // NaN, infinite and negative values become 300 ms as well. Zero is kept and finishes on the
  // first tick at least 1 ms after the start.
  if (!std::isfinite(duration) || duration < 0) duration = kSlideMs;
  state->effects[node] = NavEffect{setting->effect, duration};
}

void note_deleted_view(Surface& surface, uint32_t node) {
  auto state = surface.navigation.borrow_mut();
  // The effect is not erased at once: when a deleted screen is popped, the next sync still needs
  // it to animate the way out. sync_navigation erases it afterwards.
  if (state->effects.contains(node)) state->effect_removals.push_back(node);
}

void attach_screen_attachment(Surface& surface, VyxView* parent, VyxView* child) {
  // The insertion comes before the borrow, so that code it triggers finds the NavState free.
  if (gtk_widget_get_parent(GTK_WIDGET(child)) != GTK_WIDGET(parent)) insert_child(parent, child, nullptr);
  auto state = surface.navigation.borrow_mut();
  NavScreen& r = screen_record(*state, parent);
  if (std::ranges::none_of(r.attachments, [&](const ViewPtr& a) { return a.get() == child; })) {
    r.attachments.push_back(ref_view(child));
  }
  // A new attachment starts hidden; the pass shows the selected one.
  hide_widget(GTK_WIDGET(child));
}

// Each kind leaves differently: a layer with a record goes through close_nav_layer, an attachment
// is also struck from its screen's record, and other views are detached directly, with their
// container queued if they had one.
void detach_from_tree(Surface& surface, VyxView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  const ViewKind kind = view_kind(view);
  if (kind == ViewKind::NavigationLayer) {
    auto state = surface.navigation.borrow_mut();
    const uint32_t id = node_of(view);
    auto it = state->layers.find(id);
    if (it != state->layers.end()) {
      if (it->second.dismissed_by_back) {
        // The back step has closed it already.
        it->second.dismissed_by_back = false;
        return;
      }
      close_nav_layer(*state, surface, id, false);
      return;
    }
    if (gtk_widget_get_parent(widget)) {
      release_focus_within(widget);
      detach_view(view);
    }
    return;
  }
  if (kind == ViewKind::ScreenAttachment) {
    // Erasing the record's reference and detaching may release the view, which is still needed for
    // the last call of this branch.
    ViewPtr hold = ref_view(view);
    {
      auto state = surface.navigation.borrow_mut();
      if (VyxView* parent = parent_view(widget)) {
        auto it = state->screens.find(node_of(parent));
        if (it != state->screens.end()) {
          std::erase_if(it->second.attachments, [&](const ViewPtr& a) { return a.get() == view; });
        }
      }
    }
    detach_view(view);
    set_host_translation(view, 0, 0);
    return;
  }
  VyxView* parent = parent_view(widget);
  ViewPtr hold_parent = ref_view(parent);
  if (parent && view_kind(parent) == ViewKind::NavigationContainer) {
    // The shown top screen leaves: its last picture stays for the pop.
    auto state = surface.navigation.borrow();
    auto it = state->containers.find(node_of(parent));
    if (it != state->containers.end() && it->second.paintable && it->second.shown_id == node_of(view)) {
      // This must happen before detach_view, because an unmapped widget can no longer be rendered.
      refresh_widget_paintable(it->second.paintable.get(), widget);
    }
  }
  detach_view(view);
  // This borrows the state for writing, so the read borrow above has to end with its block first.
  if (parent && view_kind(parent) == ViewKind::NavigationContainer) note_container_child(surface, parent, nullptr);
}

void reset_navigation_state(NavState& state) {
  // Running transitions are dropped without being finished, so no events are sent. Overlays,
  // ghosts and backgrounds were put into the tree by this code and have to be taken out by hand.
  for (auto& slot : state.transitions) {
    NavTransition& tr = slot.transition;
    if (tr.effect && tr.effect->overlay) remove_hosted(GTK_WIDGET(tr.effect->overlay.get()));
    if (auto* g = std::get_if<PopGhostTransition>(&tr.kind)) remove_hosted(GTK_WIDGET(g->ghost.get()));
    if (auto* g = std::get_if<LayerHideTransition>(&tr.kind)) remove_hosted(GTK_WIDGET(g->ghost.get()));
  }
  for (auto& [id, record] : state.screens) forget_screen(record);
  NavState fresh;
  // The tick callback and the controllers outlive the reset; with these flags cleared they would
  // be installed a second time.
  fresh.transition_tick_installed = state.transition_tick_installed;
  fresh.back_controllers_installed = state.back_controllers_installed;
  // The old records are destroyed only after the state holds the fresh ones, so anything their
  // release sets off meets a consistent state.
  NavState old = std::exchange(state, std::move(fresh));
}

namespace {

// One changed container: follow its children, keep the paintable on the
// top screen, and animate a change of the top.
void sync_container(NavState& state, Surface& surface, uint32_t cid) {
  // Running animations of this container are completed first, so the comparison starts from
  // screens at rest and at most one screen transition runs per container.
  finish_transitions_where(state, surface, [&](const NavTransition& tr) {
    return tr.is_screen() && tr.container() && node_of(tr.container()) == cid;
  });
  auto it = state.containers.find(cid);
  if (it == state.containers.end()) return;
  NavContainer& c = it->second;
  // Keeps the container alive to the end of the function, even after its record is erased below.
  ViewPtr container = ref_view(c.container.get());
  std::vector<ViewPtr> screens;
  std::vector<uint32_t> ids;
  for (ViewPtr& v : child_views(GTK_WIDGET(container.get()))) {
    if (view_kind(v.get()) != ViewKind::NavigationScreen) continue;
    ids.push_back(node_of(v.get()));
    screens.push_back(std::move(v));
  }
  // Null means that the history knew the screen but it is no longer in the tree.
  auto child_of = [&](uint32_t id) -> VyxView* {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) return screens[i].get();
    }
    return nullptr;
  };
  // sync returns the previous ids and leaves the new ones in history.back; both are needed to tell
  // a push from a pop.
  const std::vector<uint32_t> old = c.history.sync(ids);
  const std::vector<uint32_t> now = c.history.back;
  const std::optional<uint32_t> old_top = old.empty() ? std::nullopt : std::optional<uint32_t>(old.back());
  const std::optional<uint32_t> new_top = now.empty() ? std::nullopt : std::optional<uint32_t>(now.back());
  const Rect frame = view_state(container.get())->frame;
  const bool reduce = surface.display.reduce_motion;

  RenderNodePtr parting;
  // The old top has left the tree, so its last picture is all there is to animate. It must be
  // taken before the paintable is pointed at the new top below.
  if (old_top && (!new_top || new_top != old_top) && c.paintable && c.shown_id == *old_top && !child_of(*old_top)) {
    parting = paintable_picture(c.paintable.get(), frame.width, frame.height);
  }
  if (new_top && child_of(*new_top)) {
    GtkWidget* top = GTK_WIDGET(child_of(*new_top));
    if (!c.paintable) {
      c.paintable = PaintablePtr(gtk_widget_paintable_new(top));
    } else if (c.shown_id != *new_top) {
      gtk_widget_paintable_set_widget(GTK_WIDGET_PAINTABLE(c.paintable.get()), top);
    }
    c.shown_id = *new_top;
  } else {
    c.paintable.reset();
  }

  // A pop uses the animation of the screen that leaves, so both values are read before the loop
  // below erases its record.
  std::optional<uint8_t> old_kind;
  const NavEffect* old_effect = nullptr;
  if (old_top) {
    if (auto s = state.screens.find(*old_top); s != state.screens.end()) {
      old_kind = screen_animation_kind(s->second);
      old_effect = nav_effect(state, surface, *old_top);
    }
    for (uint32_t id : old) {
      if (child_of(id)) continue;
      if (auto s = state.screens.find(id); s != state.screens.end()) {
        forget_screen(s->second);
        state.screens.erase(s);
      }
    }
  }
  const uint8_t scheme = color_scheme(surface);
  for (uint32_t id : now) {
    VyxView* screen = child_of(id);
    if (!screen) continue;
    NavScreen& r = screen_record(state, screen);
    // Only newcomers need this. Known screens follow through the colour scheme check in
    // sync_navigation and through container_frame_changed.
    if (std::ranges::find(old, id) == old.end()) {
      set_background_color(r, scheme);
      report_screen_insets(r, surface, container.get());
    }
  }
  // An empty container that is still in the tree keeps its record. After the erase c no longer
  // exists, hence the return.
  if (screens.empty() && !gtk_widget_get_parent(GTK_WIDGET(container.get()))) {
    state.containers.erase(it);
    return;
  }
  // The final state is set up before any animation, so the early returns below leave the right
  // screen showing.
  show_top_screen(state, cid);
  // A first screen has nothing to animate from, and a container without a width has not been laid
  // out yet.
  if (!old_top || !new_top || *old_top == *new_top || !(frame.width > 0)) return;

  // Going from 1, 2, 3 to 1, 2 makes 2 the top, which was there before: a pop. Going from 1, 2 to
  // 1, 4 is a push, although 2 has gone as well.
  const bool pop = std::ranges::find(old, *new_top) != old.end();
  NavAnimation anim = default_nav_animation(reduce);
  const NavEffect* effect = nullptr;
  if (pop) {
    if (old_kind) {
      anim = nav_animation(*old_kind, reduce);
      effect = old_effect;
    }
  } else if (auto s = state.screens.find(*new_top); s != state.screens.end()) {
    anim = nav_animation(screen_animation_kind(s->second), reduce);
    effect = nav_effect(state, surface, *new_top);
  }
  if (!anim.duration_ms && !effect) return;
  NavTransition tr;
  tr.style = anim.style;
  if (pop) {
    VyxView* revealed = child_of(*new_top);
    if (VyxView* outgoing = child_of(*old_top)) {
      // show_top_screen has just hidden this screen, and it has to be visible to move out.
      gtk_widget_set_child_visible(GTK_WIDGET(outgoing), TRUE);
      // The two zeros mean that no Dismiss event is sent at the end.
      tr.kind = PopTransition{ref_view(outgoing), 0, 0, ref_view(container.get()), ref_view(revealed)};
    } else if (parting) {
      NavLayerPtr ghost = new_nav_widget();
      nav_layer_set_node(ghost.get(), std::move(parting));
      tr.kind = PopGhostTransition{std::move(ghost), 0, 0, ref_view(container.get()), ref_view(revealed)};
    } else {
      // With neither a widget nor a picture of the old top, the change stays immediate.
      return;
    }
  } else {
    VyxView* incoming = child_of(*new_top);
    if (!incoming) return;
    VyxView* outgoing = child_of(*old_top);
    // The old top may have been replaced and be gone; the new screen then comes in alone.
    if (outgoing) gtk_widget_set_child_visible(GTK_WIDGET(outgoing), TRUE);
    tr.kind = PushTransition{ref_view(outgoing), ref_view(container.get()), ref_view(incoming)};
  }
  start_transition(state, surface, anim.duration_ms, std::move(tr), effect);
}

}  // namespace

// The order matters: containers and layers start their transitions while the effects still exist,
// then removed effects go, and attachments and stacking are put right last. The borrow lasts for
// the whole pass.
void sync_navigation(Surface& surface) {
  auto borrowed = surface.navigation.borrow_mut();
  NavState& state = *borrowed;
  if (!state.back_controllers_installed) {
    // A surface that is not in a window yet leaves the flag unset, and the next pass tries again.
    GtkRoot* top = gtk_widget_get_root(GTK_WIDGET(surface.root()));
    if (top && GTK_IS_WINDOW(top)) {
      state.back_controllers_installed = true;
      install_back_controllers(surface, GTK_WINDOW(top));
    }
  }
  const uint8_t scheme = color_scheme(surface);
  // On the first pass nothing has to change, because screens get their colour when they are added.
  if (state.applied_color_scheme != 2 && state.applied_color_scheme != scheme) {
    for (auto& [id, record] : state.screens) set_background_color(record, scheme);
  }
  state.applied_color_scheme = scheme;
  const bool reduce = surface.display.reduce_motion;

  for (uint32_t cid : std::exchange(state.pending_containers, {})) sync_container(state, surface, cid);

  for (uint32_t id : std::exchange(state.new_layers, {})) {
    if (state.layers.empty()) break;
    auto it = state.layers.find(id);
    // A layer that has closed since it was queued has no view any more and gets no Show event.
    if (it == state.layers.end() || !it->second.layer) continue;
    ViewPtr layer = ref_view(it->second.layer.get());
    const NavAnimation anim = nav_animation(layer_animation_kind(it->second), reduce);
    // An effect on a layer covers the whole root with its overlay, which would otherwise get into
    // the scenes captured for the new one.
    finish_transitions_where(state, surface, [](const NavTransition& tr) { return tr.is_layer() && tr.effect; });
    const NavEffect* effect = nav_effect(state, surface, id);
    if (!anim.duration_ms && !effect) {
      // Without a transition there is no finish_transition to send Show, so it is sent here.
      emit_view_event(surface, id, static_cast<uint32_t>(ViewEventKind::Show), Value());
      continue;
    }
    NavTransition tr;
    tr.kind = LayerShowTransition{std::move(layer)};
    tr.style = anim.style;
    start_transition(state, surface, anim.duration_ms, std::move(tr), effect);
  }

  // Only now are the pointers returned by nav_effect out of use.
  for (uint32_t id : std::exchange(state.effect_removals, {})) state.effects.erase(id);

  for (auto& [id, record] : state.screens) {
    refresh_screen_record(record);
    if (!record.options.attachment_selected()) continue;
    for (const ViewPtr& a : record.attachments) {
      if (node_of(a.get()) != record.options.attachment()) continue;
      GtkWidget* shown = GTK_WIDGET(a.get());
      reorder_children(GTK_WIDGET(record.screen.get()), std::span<GtkWidget* const>(&shown, 1));
      // attach_screen_attachment adds a view only once, so the first match is the only one.
      break;
    }
  }

  // Open layers from bottom to top, then the ghosts of closing ones, so that a sinking layer comes
  // after those still open.
  std::vector<GtkWidget*> order;
  for (uint32_t id : state.layer_stack) {
    auto it = state.layers.find(id);
    if (it != state.layers.end() && it->second.layer) order.push_back(GTK_WIDGET(it->second.layer.get()));
  }
  for (const auto& slot : state.transitions) {
    if (auto* hide = std::get_if<LayerHideTransition>(&slot.transition.kind)) order.push_back(GTK_WIDGET(hide->ghost.get()));
  }
  if (!order.empty()) reorder_children(GTK_WIDGET(surface.root()), order);
}

}  // namespace vyx::host
