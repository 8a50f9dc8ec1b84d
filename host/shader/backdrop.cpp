// Backdrops of shader views: what the window paints behind a view, captured
// after the window painted by rendering the tree again up to the view.

#include <algorithm>
#include <vector>

#include "host/decor/capture_state.hpp"
#include "host/decor/decor.hpp"
#include "host/shader/render_texture.hpp"
#include "host/shader/shader_state.hpp"
#include "host/shader/shader_view.hpp"
#include "host/surface.hpp"

namespace vyx::host {

namespace {

bool samples_backdrop(VyxView* view) {
  auto s = view_state(view);
  return s->shader && s->shader->description && s->shader->description->samples_backdrop();
}

// Drops entries whose widget is gone and views whose shader no longer samples the backdrop.
void prune_shader_views(std::vector<WeakWidget>& list) {
  std::erase_if(list, [](const WeakWidget& entry) {
    auto live = entry.get();
    return !live || !samples_backdrop(VYX_VIEW(live.get()));
  });
}

// For the widget and each ancestor below the toplevel, its number of
// previous siblings, from the top down.
std::vector<int> widget_index_path(GtkWidget* widget) {
  std::vector<int> path;
  // The toplevel has no parent and adds no index: the second child of the toplevel's first child
  // gets {0, 1}.
  for (GtkWidget* w = widget; w && gtk_widget_get_parent(w); w = gtk_widget_get_parent(w)) {
    int index = 0;
    for (GtkWidget* p = gtk_widget_get_prev_sibling(w); p; p = gtk_widget_get_prev_sibling(p)) ++index;
    path.push_back(index);
  }
  // The walk collected the indices from the bottom up, while paints_before compares from the top.
  std::reverse(path.begin(), path.end());
  return path;
}

// True when `changed` paints before `shader`: an ancestor of it, or in an
// earlier sibling branch.
bool paints_before(const std::vector<int>& changed, const std::vector<int>& shader) {
  const std::size_t common = std::min(changed.size(), shader.size());
  for (std::size_t i = 0; i < common; ++i) {
    // The first difference decides, as siblings paint in order: {0, 1} comes before {0, 2, 0}.
    if (changed[i] != shader[i]) return changed[i] < shader[i];
  }
  // One path is a prefix of the other here. An ancestor, {0, 1} against {0, 1, 3}, paints first;
  // the shader view itself and its descendants do not, so their changes leave its backdrop alone.
  return changed.size() < shader.size();
}

void capture_now(VyxView* view);

// Connected to the clock with the view as its object, so a view that goes
// first takes the handler with it; it runs once per request.
void on_backdrop_after_paint(GdkFrameClock* clock, gpointer view) {
  // Keeps the view alive through the capture, whatever happens to its other references meanwhile.
  corvanta::glib::ObjectPtr<GtkWidget> hold(GTK_WIDGET(g_object_ref(view)));
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_backdrop_after_paint), view);
  capture_now(VYX_VIEW(view));
}

// Needs a view that has a shader state. Forgetting the hash makes the next successful capture set
// its image even if it equals the one last shown.
void clear_backdrop(VyxView* view) {
  {
    auto s = view_state_mut(view);
    ShaderState& st = *s->shader;
    st.backdrop_hash.reset();
    if (st.engine) st.engine->set_image(st.engine_view, vyx::kSlotBackdrop, nullptr);
  }
  shader_frame_tick(view);
}

// Renders what lies behind the view into a texture that covers its frame plus the engine's margin
// on each side, and hands it to the engine. Both request flags are cleared before anything can
// fail, so a later request can connect to the clock again.
void capture_now(VyxView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  float m;
  float w;
  float h;
  {
    auto s = view_state_mut(view);
    if (!s->shader) return;
    ShaderState& st = *s->shader;
    st.after_paint_connected = false;
    const bool dirty = std::exchange(st.backdrop_dirty, false);
    if (!dirty) return;
    m = st.engine ? st.engine->margin(st.engine_view) : 0;
    // A frame of 100 by 50 with a margin of 8 gives 116 by 66.
    w = s->frame.width + 2 * m;
    h = s->frame.height + 2 * m;
  }
  // Written as negations so that a NaN size is turned away as well.
  if (!(w > 0) || !(h > 0)) return;
  const float scale = native_scale_factor(widget);
  VyxView* root = view;
  // Goes on past widgets that are not views, so root ends as the outermost view above this one.
  for (GtkWidget* p = gtk_widget_get_parent(widget); p; p = gtk_widget_get_parent(p)) {
    if (VYX_IS_VIEW(p)) root = VYX_VIEW(p);
  }
  GskRenderer* renderer = widget_renderer(widget);
  graphene_point_t origin;
  const graphene_point_t corner = GRAPHENE_POINT_INIT(-m, -m);
  if (!renderer || !gtk_widget_compute_point(widget, GTK_WIDGET(root), &corner, &origin)) {
    clear_backdrop(view);
    return;
  }
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // The scale comes first, so the shift below is in widget units; it brings the corner of the
  // margin to the texture's origin.
  gtk_snapshot_scale(snapshot, scale, scale);
  const graphene_point_t back = GRAPHENE_POINT_INIT(-origin.x, -origin.y);
  gtk_snapshot_translate(snapshot, &back);
  // An outermost view has no view behind it; its snapshot stays empty and renders as transparent
  // pixels.
  if (root != view) {
    CaptureScope capture(widget);
    paint_view_decoration(root, snapshot);
  }
  vyx::SharedImage image = render_node_texture(renderer, snapshot, w * scale, h * scale);
  if (!image) {
    clear_backdrop(view);
    return;
  }
  const uint64_t hash = image_hash(*image);
  {
    auto s = view_state_mut(view);
    ShaderState& st = *s->shader;
    // A repeated hash ends here, with neither a new image nor another shader frame.
    if (st.backdrop_hash == hash) return;
    st.backdrop_hash = hash;
    if (st.engine) st.engine->set_image(st.engine_view, vyx::kSlotBackdrop, image);
  }
  shader_frame_tick(view);
}

}  // namespace

// Removing the view's old entry first keeps it in the list at most once, however often it is
// registered. Dead entries go in the same pass.
void register_shader_view(VyxView* view, bool add) {
  auto surface = view_surface(view);
  if (!surface) return;
  auto& list = surface->widget_lists.backdrop_views;
  std::erase_if(list, [view](const WeakWidget& entry) {
    auto live = entry.get();
    return !live || live.get() == GTK_WIDGET(view);
  });
  if (add) list.emplace_back(GTK_WIDGET(view));
}

// Called with the view that changed; requests a capture for each listed shader view that paints
// after it. Captures paint the tree themselves, so changes reported during one are ignored.
void invalidate_backdrops(VyxView* view) {
  if (capture_mode() != CaptureMode::Idle) return;
  auto surface = view_surface(view);
  if (!surface) return;
  auto& list = surface->widget_lists.backdrop_views;
  prune_shader_views(list);
  if (list.empty()) return;
  const std::vector<int> changed = widget_index_path(GTK_WIDGET(view));
  // The targets are collected with strong references first, so the list is no longer being walked
  // when the requests run.
  std::vector<corvanta::glib::ObjectPtr<GtkWidget>> targets;
  for (const WeakWidget& entry : list) {
    auto live = entry.get();
    if (live && paints_before(changed, widget_index_path(live.get()))) targets.push_back(std::move(live));
  }
  for (auto& target : targets) capture_backdrop_after_paint(VYX_VIEW(target.get()));
}

// Several requests before the next after-paint share one handler and lead to one capture.
void capture_backdrop_after_paint(VyxView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  {
    auto s = view_state_mut(view);
    ShaderState* st = s->shader.get();
    if (!st || !st->engine || !st->description || !st->description->samples_backdrop()) return;
    // The mark is set before the checks below, so it stays when there is no frame clock or a
    // capture is running, and the next request that can connect serves it.
    st->backdrop_dirty = true;
    if (st->after_paint_connected || capture_mode() != CaptureMode::Idle) return;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    if (!clock) return;
    st->after_paint_connected = true;
    g_signal_connect_object(clock, "after-paint", G_CALLBACK(on_backdrop_after_paint), widget, GConnectFlags(0));
  }
}

}  // namespace vyx::host
