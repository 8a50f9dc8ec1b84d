/*
 * Records views into GTK snapshots, renders them with the window's own renderer and reads the
 * result back as pixel images. Painting happens in logical units under a scale taken from
 * native_scale_factor, while textures are sized in device pixels. Both render functions end in
 * texture_pixels, and memory_texture goes the opposite way, from pixels to a texture.
 * node_tree_equal and image_hash detect repeated content, and visible_bounds with
 * take_visible_views picks the views worth drawing.
 */
#include "host/shader/render_texture.hpp"

#include <cmath>
#include <cstring>

#include "host/decor/capture_state.hpp"
#include "host/decor/decor.hpp"
#include "host/gtk/gtk_compat.hpp"
#include "vyx/shader/shader_engine.hpp"

namespace vyx::host {

namespace {

// Kinds 2 to 5 clip whatever their style says; the others clip only when the style asks for it.
bool clips_content(const ViewState& s) {
  const auto k = static_cast<uint8_t>(s.kind);
  return s.style->clip || (k >= 2 && k <= 5);
}

// Child visibility switched off for one capture, then restored.
class HiddenForCapture {
 public:
  explicit HiddenForCapture(GtkWidget* widget) : widget_(widget) {
    if (!widget_) return;
    was_visible_ = gtk_widget_get_child_visible(widget_);
    gtk_widget_set_child_visible(widget_, FALSE);
  }
  ~HiddenForCapture() {
    if (widget_) gtk_widget_set_child_visible(widget_, was_visible_);
  }
  HiddenForCapture(const HiddenForCapture&) = delete;
  HiddenForCapture& operator=(const HiddenForCapture&) = delete;

 private:
  GtkWidget* widget_;
  gboolean was_visible_ = TRUE;
};

}  // namespace

// Prefers the scale of the window's surface; a widget without a native or a surface falls back to
// its own scale factor, which is a whole number.
float native_scale_factor(GtkWidget* widget) {
  if (GtkNative* native = gtk_widget_get_native(widget)) {
    if (GdkSurface* surface = gtk_native_get_surface(native)) return static_cast<float>(compat::surface_scale(surface));
  }
  return static_cast<float>(gtk_widget_get_scale_factor(widget));
}

// The renderer belongs to the native and is not referenced here. The result is null when the
// widget is in no window, which callers have to check.
GskRenderer* widget_renderer(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  return native ? gtk_native_get_renderer(native) : nullptr;
}

RenderNodePtr render_content_node(VyxView* view, float margin, float scale) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gtk_snapshot_scale(snapshot, scale, scale);
  // Set after the scale, so the margin is in logical units: 10 at scale 2 starts the content 20
  // device pixels in.
  graphene_point_t offset = GRAPHENE_POINT_INIT(margin, margin);
  gtk_snapshot_translate(snapshot, &offset);
  paint_view_children(view, snapshot);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  // A snapshot with nothing in it yields no node; an empty container stands in, so the caller gets
  // a node in either case.
  if (!node) node = gsk_container_node_new(nullptr, 0);
  return RenderNodePtr(node);
}

vyx::SharedImage render_node_pixels(VyxView* view, GskRenderNode* node, float margin, float width, float height,
                                    float scale) {
  GskRenderer* renderer = widget_renderer(GTK_WIDGET(view));
  if (!renderer) return nullptr;
  const uint32_t w = vyx::frame_extent(width, margin, scale);
  const uint32_t h = vyx::frame_extent(height, margin, scale);
  if (w == 0 || h == 0) return nullptr;
  // Starts at 0, 0 because render_content_node has already moved the content in by the margin.
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
  corvanta::glib::ObjectPtr<GdkTexture> texture(gsk_renderer_render_texture(renderer, node, &viewport));
  return texture ? texture_pixels(texture.get()) : nullptr;
}

// Uses up the snapshot, so the caller must not touch it afterwards. Width and height are device
// pixels, rounded and held at 1 or more: 0.3 becomes 1.
vyx::SharedImage render_node_texture(GskRenderer* renderer, GtkSnapshot* snapshot, float width, float height) {
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, std::max(std::round(width), 1.0f), std::max(std::round(height), 1.0f));
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (!node) {
    const GdkRGBA clear{0, 0, 0, 0};
    // An empty snapshot still has to give an image of the requested size, so a fully transparent
    // rectangle is drawn in its place.
    node = gsk_color_node_new(&clear, &bounds);
  }
  RenderNodePtr owned(node);
  corvanta::glib::ObjectPtr<GdkTexture> texture(gsk_renderer_render_texture(renderer, node, &bounds));
  return texture ? texture_pixels(texture.get()) : nullptr;
}

vyx::SharedImage texture_pixels(GdkTexture* texture) {
  auto image = std::make_shared<vyx::ShaderImage>();
  image->width = static_cast<uint32_t>(gdk_texture_get_width(texture));
  image->height = static_cast<uint32_t>(gdk_texture_get_height(texture));
  image->pixels = compat::texture_rgba_premultiplied(texture);
  return image;
}

corvanta::glib::ObjectPtr<GdkTexture> memory_texture(const uint8_t* pixels, uint32_t width, uint32_t height,
                                                     uint32_t stride) {
  // The bytes are copied, so the caller may free its buffer on return, but stride * height bytes
  // must be readable. The cast comes before the product to keep it out of 32-bit arithmetic.
  GBytes* bytes = g_bytes_new(pixels, static_cast<gsize>(stride) * height);
  GdkTexture* texture = gdk_memory_texture_new(static_cast<int>(width), static_cast<int>(height),
                                               GDK_MEMORY_R8G8B8A8_PREMULTIPLIED, bytes, stride);
  // The texture holds its own reference to the bytes.
  g_bytes_unref(bytes);
  return corvanta::glib::ObjectPtr<GdkTexture>(texture);
}

// A true result means the trees draw the same, but false only means that sameness was not
// established. Node types without a case below compare unequal unless both pointers are the same
// node, so two separately built text nodes with equal text give false.
bool node_tree_equal(GskRenderNode* a, GskRenderNode* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const GskRenderNodeType type = gsk_render_node_get_node_type(a);
  if (type != gsk_render_node_get_node_type(b)) return false;
  switch (type) {
    case GSK_CONTAINER_NODE: {
      const guint n = gsk_container_node_get_n_children(a);
      if (n != gsk_container_node_get_n_children(b)) return false;
      for (guint i = 0; i < n; ++i) {
        if (!node_tree_equal(gsk_container_node_get_child(a, i), gsk_container_node_get_child(b, i))) return false;
      }
      return true;
    }
    case GSK_TRANSFORM_NODE:
      return gsk_transform_equal(gsk_transform_node_get_transform(a), gsk_transform_node_get_transform(b)) &&
             node_tree_equal(gsk_transform_node_get_child(a), gsk_transform_node_get_child(b));
    case GSK_CLIP_NODE:
      return graphene_rect_equal(gsk_clip_node_get_clip(a), gsk_clip_node_get_clip(b)) &&
             node_tree_equal(gsk_clip_node_get_child(a), gsk_clip_node_get_child(b));
    case GSK_OPACITY_NODE:
      return gsk_opacity_node_get_opacity(a) == gsk_opacity_node_get_opacity(b) &&
             node_tree_equal(gsk_opacity_node_get_child(a), gsk_opacity_node_get_child(b));
    case GSK_DEBUG_NODE:
      // The debug message does not affect drawing and is left out of the comparison.
      return node_tree_equal(gsk_debug_node_get_child(a), gsk_debug_node_get_child(b));
    default:
      return false;
  }
}

uint64_t image_hash(const vyx::ShaderImage& image) {
  uint64_t h = 0x243f6a8885a308d3ull ^ (uint64_t{image.width} << 32 | image.height);
  auto mix = [&h](uint64_t word) {
    h = (h ^ word) * 0x9e3779b97f4a7c15ull;
    // Multiplication carries changes only towards higher bits; the shift feeds them back into the
    // lower ones.
    h ^= h >> 29;
  };
  mix(uint64_t{image.width} << 32 | image.height);
  const uint8_t* p = image.pixels.data();
  std::size_t left = image.pixels.size();
  for (; left >= 8; left -= 8, p += 8) {
    uint64_t word;
    // Copying avoids an unaligned read. The word follows the machine's byte order, so hashes are
    // comparable only between machines that share it.
    std::memcpy(&word, p, 8);
    mix(word);
  }
  // The count of leftover bytes goes in front of them, so one zero byte and two differ. Two bytes
  // 01 02 give 0x020102, and with at most seven the count still fits in the top byte.
  uint64_t tail = left;
  for (std::size_t i = 0; i < left; ++i) tail = tail << 8 | p[i];
  mix(tail);
  return h;
}

// Paints the view at its frame size, without a margin, with capture set to target and the hidden
// widget, if one is given, left out.
vyx::SharedImage render_widget_texture(VyxView* view, GtkWidget* target, GtkWidget* hidden) {
  GtkWidget* widget = GTK_WIDGET(view);
  GskRenderer* renderer = widget_renderer(widget);
  if (!renderer) return nullptr;
  const float scale = native_scale_factor(widget);
  float width;
  float height;
  {
    auto state = view_state(view);
    width = state->frame.width;
    height = state->frame.height;
  }
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gtk_snapshot_scale(snapshot, scale, scale);
  {
    // Both scopes end once the snapshot is recorded, capture first and visibility second, so the
    // widget tree is back to normal before the renderer runs.
    HiddenForCapture hide(hidden);
    CaptureScope capture(target);
    paint_view_decoration(view, snapshot);
  }
  return render_node_texture(renderer, snapshot, width * scale, height * scale);
}

// Compares the view with one ancestor after another and gives false as soon as it lies wholly
// outside one.
bool visible_bounds(GtkWidget* view) {
  for (GtkWidget* ancestor = gtk_widget_get_parent(view); ancestor; ancestor = gtk_widget_get_parent(ancestor)) {
    GtkWidget* above = gtk_widget_get_parent(ancestor);
    // A view that does not clip lets its children show beyond its edges, so being outside it
    // proves nothing. The outermost view and widgets that are not views are still tested.
    if (VYX_IS_VIEW(ancestor) && above && VYX_IS_VIEW(above) && !clips_content(*view_state(VYX_VIEW(ancestor)))) {
      continue;
    }
    graphene_rect_t b;
    // Without a common coordinate space the view counts as visible, so it is drawn rather than
    // dropped.
    if (!gtk_widget_compute_bounds(view, ancestor, &b)) return true;
    const float w = static_cast<float>(gtk_widget_get_width(ancestor));
    const float h = static_cast<float>(gtk_widget_get_height(ancestor));
    // Touching an edge is outside: in an ancestor 200 wide, a view at x 200 is not visible and one
    // at 199 is.
    if (b.origin.x >= w || b.origin.y >= h || b.origin.x + b.size.width <= 0 || b.origin.y + b.size.height <= 0) {
      return false;
    }
  }
  return true;
}

// Splits the list: mapped views within bounds leave it and are returned with strong references,
// the rest stay in their order, and dead entries vanish. A returned view has to be added again to
// be found by a later call.
std::vector<corvanta::glib::ObjectPtr<GtkWidget>> take_visible_views(std::vector<WeakWidget>& list) {
  std::vector<corvanta::glib::ObjectPtr<GtkWidget>> taken;
  std::vector<WeakWidget> kept;
  for (const WeakWidget& entry : list) {
    corvanta::glib::ObjectPtr<GtkWidget> live = entry.get();
    if (!live) continue;
    if (gtk_widget_get_mapped(live.get()) && visible_bounds(live.get())) {
      taken.push_back(std::move(live));
    } else {
      kept.push_back(entry);
    }
  }
  list = std::move(kept);
  return taken;
}

}  // namespace vyx::host
