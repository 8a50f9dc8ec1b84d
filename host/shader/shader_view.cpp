/*
 * Runs shader programs on views and paints their frames. Setting a program stores it in the view's
 * shader state, or in the root view's when the mode is window-hosted, and starts a tick callback
 * in which the engine renders into a texture. Painting draws that texture and, for programs that
 * sample content, renders the children and uploads the image when it changed, which can start the
 * tick again. View state is taken in short blocks and released before calls that take it again.
 */
#include "host/shader/shader_view.hpp"

#include <algorithm>

#include "host/decor/capture_state.hpp"
#include "host/decor/decor.hpp"
#include "host/shader/render_texture.hpp"
#include "host/shader/shader_state.hpp"
#include "host/surface.hpp"

namespace vyx::host {

namespace {

using corvanta::glib::ObjectPtr;

// Climbs the whole parent chain instead of stopping at the first parent that is no view, so other
// widgets in between are stepped over.
VyxView* topmost_view(VyxView* view) {
  VyxView* top = view;
  for (GtkWidget* w = gtk_widget_get_parent(GTK_WIDGET(view)); w; w = gtk_widget_get_parent(w)) {
    if (VYX_IS_VIEW(w)) top = VYX_VIEW(w);
  }
  return top;
}

ShaderState* shader_of(const ViewState& s) { return s.shader.get(); }

// The root has one shader state and so runs one hosted program at a time: when node 7 and then
// node 9 set one, hosted_target is 9 and the answer for 7 is false.
bool root_hosts(VyxView* root, uint32_t node) {
  auto s = view_state(root);
  return s->shader && s->shader->hosted && s->shader->hosted_target == node;
}

// The view that carries the program requested by `view`.
VyxView* resolve_shader_host(VyxView* view) {
  uint32_t node;
  {
    auto s = view_state(view);
    if (!s->shader || !s->shader->hosted_marker) return view;
    node = s->node_id;
  }
  VyxView* root = topmost_view(view);
  // Null means the root does not run this node's program; callers then drop their update, which
  // would otherwise reach another node's program.
  return root_hosts(root, node) ? root : nullptr;
}

void request_redraw(VyxView* view) {
  view_state_mut(view)->force_repaint = true;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

// The engine's view of the size and scale, marked changed when they moved.
void sync_engine_size(VyxView* view, ViewState& s) {
  ShaderState& st = *s.shader;
  const float scale = native_scale_factor(GTK_WIDGET(view));
  vyx::ShaderViewState& ev = st.engine_view;
  if (ev.width != s.frame.width || ev.height != s.frame.height || ev.scale != scale) {
    ev.width = s.frame.width;
    ev.height = s.frame.height;
    ev.scale = scale;
    ev.changed = true;
  }
}

ObjectPtr<GdkTexture> frame_texture_of(const vyx::ShaderFrame& frame) {
  if (frame.width == 0 || frame.height == 0) return nullptr;
  return memory_texture(frame.pixels.data(), frame.width, frame.height, frame.stride);
}

bool shader_tick(VyxView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  if (!visible_bounds(widget)) {
    bool pause = false;
    {
      auto s = view_state_mut(view);
      if (s->shader && !s->shader->paused) {
        // The flag keeps shader_frame_tick from installing a new callback and puts the view on the
        // paused list once per pause.
        s->shader->paused = true;
        pause = true;
      }
    }
    // A shader view without a surface has no frame layout to resume it.
    if (pause) {
      if (auto surface = view_surface(view)) surface->widget_lists.paused_shader_views.emplace_back(widget);
    }
    return false;
  }
  bool redraw = false;
  bool keep;
  {
    auto s = view_state_mut(view);
    if (!s->shader || !s->shader->engine) return false;
    ShaderState& st = *s->shader;
    sync_engine_size(view, *s);
    const auto now = vyx::ShaderClock::now();
    // The end of a transition asks for a redraw even without a new frame, because the children
    // have to come back in place of the last one.
    if (st.deadline && now >= *st.deadline) {
      st.deadline.reset();
      redraw = true;
    }
    if (st.engine->render_frame(st.engine_view, now)) {
      st.frame_texture = frame_texture_of(st.engine->current_frame(st.engine_view));
      redraw = true;
    }
    // A pending deadline keeps the tick alive even when the engine has nothing to render;
    // otherwise the end of the transition would pass unnoticed.
    keep = st.engine->needs_frames(st.engine_view) || st.deadline.has_value();
  }
  if (redraw) request_redraw(view);
  return keep;
}

// tick_installed has to match the callback: it is cleared on removal so that shader_frame_tick can
// install again, and left set otherwise so that no second callback is added.
gboolean on_shader_tick(GtkWidget* widget, GdkFrameClock*, gpointer) {
  VyxView* view = VYX_VIEW(widget);
  if (shader_tick(view)) return G_SOURCE_CONTINUE;
  auto s = view_state_mut(view);
  if (s->shader) s->shader->tick_installed = false;
  return G_SOURCE_REMOVE;
}

std::optional<vyx::ShaderMode> mode_of(const ShaderState& st) {
  if (!st.description) return std::nullopt;
  return st.description->mode;
}

}  // namespace

std::shared_ptr<vyx::ShaderEngine> surface_shader_engine(Surface& surface) {
  if (!surface.shader_engine) surface.shader_engine = std::make_shared<vyx::CpuShaderEngine>();
  return surface.shader_engine;
}

namespace {

// `root` is the surface's root view; the surface gives the engine and may be
// null when no program is set.
void set_shader_on(VyxView* root, Surface* surface, VyxView* view,
                   std::shared_ptr<const vyx::ShaderDescription> shader) {
  uint32_t node;
  bool marker;
  {
    auto s = view_state_mut(view);
    node = s->node_id;
    // The mark stays on the view that asked while the program goes to the root; later calls for
    // the view use it to find the root.
    if (shader && vyx::is_window_hosted(shader->mode)) {
      if (!s->shader) s->shader = std::make_shared<ShaderState>();
      s->shader->hosted_marker = true;
    }
    marker = s->shader && s->shader->hosted_marker;
  }
  VyxView* target = view;
  if (marker) {
    target = root;
    // Clearing is skipped when another node has taken the root since: removing node 7 must not
    // stop the program of node 9.
    if (!shader && !root_hosts(target, node)) return;
  }
  {
    auto s = view_state_mut(target);
    if (!shader && !s->shader) return;
    if (!s->shader) s->shader = std::make_shared<ShaderState>();
    ShaderState& st = *s->shader;
    if (shader) {
      if (!st.engine && surface) st.engine = surface_shader_engine(*surface);
      st.hosted = target == root;
      st.hosted_target = node;
    } else {
      // On removal the old texture goes at once. When one program replaces another, it stays until
      // a new frame takes its place.
      st.frame_texture.reset();
      st.deadline.reset();
      st.hosted = false;
    }
    // Forgetting what was uploaded makes the next paint render and upload the content again, even
    // if its pixels are the same as under the previous program.
    st.content_hash.reset();
    st.backdrop_hash.reset();
    st.last_content_node.reset();
    st.description = shader;
    std::optional<vyx::ShaderProgram> program;
    if (shader) program = shader->program;
    if (st.engine) {
      st.engine->set_program(st.engine_view, program);
    } else {
      st.engine_view.program = program;
    }
  }
  // From here on the state is released, as the calls below take it themselves. A null program, or
  // one that does not sample the backdrop, takes the view off the backdrop list.
  register_shader_view(target, shader && shader->samples_backdrop());
  capture_backdrop_after_paint(target);
  request_redraw(target);
  invalidate_backdrops(target);
  shader_frame_tick(target);
}

}  // namespace

void set_view_shader(Surface& surface, VyxView* view, std::shared_ptr<const vyx::ShaderDescription> shader) {
  set_shader_on(surface.root(), &surface, view, std::move(shader));
}

// The starting image is the frame on screen if a transition is still running, so an interrupted
// one goes on from where it was; otherwise the children are rendered as they are now.
void start_shader_transition(VyxView* view, std::chrono::nanoseconds duration) {
  float margin;
  float width;
  float height;
  bool from_frame;
  vyx::SharedImage from;
  {
    auto s = view_state(view);
    const ShaderState* st = shader_of(*s);
    if (!st || !st->engine || !st->description || !vyx::is_transition(st->description->mode)) return;
    margin = st->engine->margin(st->engine_view);
    width = s->frame.width;
    height = s->frame.height;
    from_frame = st->deadline && vyx::ShaderClock::now() < *st->deadline;
    if (from_frame) {
      const vyx::ShaderFrame& frame = st->engine->current_frame(st->engine_view);
      if (frame.width > 0 && frame.height > 0) {
        auto image = std::make_shared<vyx::ShaderImage>();
        image->width = frame.width;
        image->height = frame.height;
        image->pixels.reserve(static_cast<std::size_t>(frame.width) * 4 * frame.height);
        for (uint32_t y = 0; y < frame.height; ++y) {
          // Rows are copied one by one to leave out the stride's padding: at width 100, 400 bytes
          // are taken per row even if the stride is 448.
          const uint8_t* row = frame.pixels.data() + static_cast<std::size_t>(y) * frame.stride;
          image->pixels.insert(image->pixels.end(), row, row + static_cast<std::size_t>(frame.width) * 4);
        }
        from = std::move(image);
      }
    }
  }
  if (!from_frame) {
    const float scale = native_scale_factor(GTK_WIDGET(view));
    RenderNodePtr node = render_content_node(view, margin, scale);
    from = render_node_pixels(view, node.get(), margin, width, height, scale);
  }
  {
    auto s = view_state_mut(view);
    ShaderState& st = *s->shader;
    if (from) {
      st.engine->set_image(st.engine_view, vyx::kSlotFrom, from);
      // Stands in until the tick renders a frame, so a paint in between still shows the starting
      // image.
      st.frame_texture = memory_texture(from->pixels.data(), from->width, from->height, from->stride());
    }
    const auto start = vyx::ShaderClock::now();
    st.engine_view.transition_start = start;
    st.engine_view.transition_duration = std::chrono::duration_cast<vyx::ShaderClock::duration>(duration);
    st.engine_view.changed = true;
    st.engine_view.reversed = false;
    // shader_replaces_children and the tick both compare with this: for 300 ms, the program covers
    // the children at 299 ms and no longer at 300 ms.
    st.deadline = start + st.engine_view.transition_duration;
    st.content_hash.reset();
    st.last_content_node.reset();
  }
  request_redraw(view);
  shader_frame_tick(view);
}

// Drops the node but keeps the content hash: the next paint renders the pixels again even if the
// tree compares equal, yet uploads them only if they differ.
void shader_content_changed(VyxView* view) {
  VyxView* host = resolve_shader_host(view);
  if (!host) return;
  {
    auto s = view_state_mut(host);
    if (s->shader) s->shader->last_content_node.reset();
  }
  capture_backdrop_after_paint(host);
  request_redraw(host);
}

void shader_view_resized(VyxView* view) {
  if (view_state(view)->shader) shader_frame_tick(view);
}

void release_hosted_shader(VyxView* view) {
  {
    auto s = view_state(view);
    if (!s->shader || !s->shader->hosted_marker) return;
  }
  // A view being deleted is still in its tree: its topmost view is the root.
  set_shader_on(topmost_view(view), nullptr, view, nullptr);
}

void apply_shader_uniforms(VyxView* view, const std::vector<vyx::UniformUpdate>& updates) {
  VyxView* host = resolve_shader_host(view);
  if (!host) return;
  {
    auto s = view_state_mut(host);
    if (!s->shader) return;
    ShaderState& st = *s->shader;
    if (st.engine) {
      for (const auto& u : updates) st.engine->set_uniform(st.engine_view, u.slot, u.kind, u.value);
    }
  }
  shader_frame_tick(host);
}

// Installs the tick if the engine wants frames and none is installed. The size is synced first so
// that a resize is in the engine's record when it is asked.
void shader_frame_tick(VyxView* view) {
  {
    auto s = view_state_mut(view);
    if (!s->shader || !s->shader->engine || s->shader->tick_installed || s->shader->paused) return;
    sync_engine_size(view, *s);
    if (!s->shader->engine->needs_frames(s->shader->engine_view)) return;
    s->shader->tick_installed = true;
  }
  gtk_widget_add_tick_callback(GTK_WIDGET(view), on_shader_tick, nullptr, nullptr);
}

bool shader_replaces_children(const ViewState& s) {
  const ShaderState* st = shader_of(s);
  if (!st || !st->engine) return false;
  const auto mode = mode_of(*st);
  if (!mode) return false;
  switch (*mode) {
    case vyx::ShaderMode::Background: return false;
    case vyx::ShaderMode::Content:
    case vyx::ShaderMode::WindowContent: return true;
    case vyx::ShaderMode::Transition:
    case vyx::ShaderMode::WindowTransition: return st->deadline && vyx::ShaderClock::now() < *st->deadline;
  }
  return false;
}

void paint_shader_background(VyxView* view, GtkSnapshot* snapshot) {
  auto s = view_state(view);
  const ShaderState* st = shader_of(*s);
  if (!st || mode_of(*st) != vyx::ShaderMode::Background || !st->frame_texture) return;
  const float w = s->frame.width;
  const float h = s->frame.height;
  if (!(w > 0) || !(h > 0)) return;
  const float m = st->engine ? st->engine->margin(st->engine_view) : 0;
  const GskRoundedRect box = rounded_rect_with_radii(GRAPHENE_RECT_INIT(0, 0, w, h), corner_radii(*s));
  gtk_snapshot_push_rounded_clip(snapshot, &box);
  // The texture covers the view plus the margin on every side: a 200 x 100 view with margin 10
  // gets a 220 x 120 rectangle at -10, -10, which the clip cuts back to the rounded box.
  const graphene_rect_t rect = GRAPHENE_RECT_INIT(-m, -m, w + 2 * m, h + 2 * m);
  gtk_snapshot_append_texture(snapshot, st->frame_texture.get(), &rect);
  gtk_snapshot_pop(snapshot);
}

// Returns whether a frame was drawn. Content uploaded here shows in a later paint, since the tick
// renders the frame and this call draws the texture already there.
bool paint_shader_frame(VyxView* view, GtkSnapshot* snapshot) {
  uint8_t flags;
  int slot;
  float m;
  float w;
  float h;
  {
    auto s = view_state(view);
    const ShaderState* st = shader_of(*s);
    if (!st) return false;
    const bool transition = st->description && vyx::is_transition(st->description->mode);
    flags = st->description ? st->description->effective_sampling() : 0;
    slot = transition ? vyx::kSlotTo : vyx::kSlotContent;
    m = st->engine ? st->engine->margin(st->engine_view) : 0;
    w = s->frame.width;
    h = s->frame.height;
  }
  const float scale = native_scale_factor(GTK_WIDGET(view));
  if ((flags & vyx::kSamplesContent) && capture_mode() == CaptureMode::Idle) {
    RenderNodePtr node = render_content_node(view, m, scale);
    bool same;
    {
      auto s = view_state(view);
      // Comparing the trees comes first and can save the rendering; the pixel hash below can still
      // save the upload.
      same = s->shader->last_content_node && node_tree_equal(s->shader->last_content_node.get(), node.get());
    }
    vyx::SharedImage pixels;
    if (!same) pixels = render_node_pixels(view, node.get(), m, w, h, scale);
    // No pixels means an unchanged tree or a failed render; the remembered node is left alone, so
    // after a failure the next paint tries again.
    if (pixels) {
      bool upload = false;
      {
        auto s = view_state_mut(view);
        ShaderState& st = *s->shader;
        st.last_content_node = std::move(node);
        const uint64_t hash = image_hash(*pixels);
        if (st.content_hash != hash) {
          st.content_hash = hash;
          if (st.engine) st.engine->set_image(st.engine_view, slot, pixels);
          upload = true;
        }
      }
      if (upload) shader_frame_tick(view);
    }
  }
  auto s = view_state(view);
  const ShaderState* st = shader_of(*s);
  if (!st || !st->frame_texture) return false;
  const graphene_rect_t rect = GRAPHENE_RECT_INIT(-m, -m, w + 2 * m, h + 2 * m);
  gtk_snapshot_append_texture(snapshot, st->frame_texture.get(), &rect);
  return true;
}

}  // namespace vyx::host
