#include "desktop/platform/presenter/frame_paintable.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <utility>

struct FramePaintableState {
  corvanta::viewer::FrameTexture frame;
  GWeakRef shown_in;
  // The frame's rows as a cairo picture, made on the first cairo drawing; it
  // holds a reference to the texture, whose bytes it reads.
  cairo_surface_t* rows = nullptr;
};

struct _CorvantaFramePaintable {
  GObject parent_instance;
  FramePaintableState* state;
};

G_DECLARE_FINAL_TYPE(CorvantaFramePaintable, corvanta_frame_paintable, CORVANTA, FRAME_PAINTABLE, GObject)

namespace {

const cairo_user_data_key_t kRowsTexture{};

bool drawn_by_cairo(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
  return renderer && GSK_IS_CAIRO_RENDERER(renderer);
}

GdkTexture* frame_texture_of(GdkPaintable* paintable) {
  return CORVANTA_FRAME_PAINTABLE(paintable)->state->frame.texture.get();
}

// The frame's rows, or nothing when cairo cannot read them (a stride it does
// not take).
cairo_surface_t* frame_rows(FramePaintableState& s) {
  if (!s.rows) {
    GdkTexture* texture = s.frame.texture.get();
    if (!s.frame.pixels || s.frame.stride > static_cast<uint64_t>(INT32_MAX)) return nullptr;
    // The alpha byte is never read: a decoded frame is opaque, so its
    // straight and premultiplied pixels are the same bytes.
    s.rows = cairo_image_surface_create_for_data(const_cast<unsigned char*>(s.frame.pixels), CAIRO_FORMAT_RGB24,
                                                 gdk_texture_get_width(texture), gdk_texture_get_height(texture),
                                                 static_cast<int>(s.frame.stride));
    if (cairo_surface_status(s.rows) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_set_user_data(s.rows, &kRowsTexture, g_object_ref(texture), g_object_unref) !=
            CAIRO_STATUS_SUCCESS) {
      // Never drawn from without the texture's bytes held: an error surface
      // has the texture drawn instead.
      g_object_unref(texture);
      cairo_surface_destroy(s.rows);
      s.rows = cairo_image_surface_create(CAIRO_FORMAT_INVALID, 0, 0);
    }
  }
  return cairo_surface_status(s.rows) == CAIRO_STATUS_SUCCESS ? s.rows : nullptr;
}

// The rows reach the recording through a raster source: a surface pattern
// would have the recording take a snapshot of them, and cairo copies the
// whole frame into a snapshot when its surface goes away. Each copy of the
// pattern holds a reference to the rows.
cairo_surface_t* acquire_rows(cairo_pattern_t*, void* rows, cairo_surface_t*, const cairo_rectangle_int_t*) {
  return cairo_surface_reference(static_cast<cairo_surface_t*>(rows));
}
void release_rows(cairo_pattern_t*, void*, cairo_surface_t* surface) { cairo_surface_destroy(surface); }
cairo_status_t copy_rows(cairo_pattern_t*, void* rows, const cairo_pattern_t*) {
  cairo_surface_reference(static_cast<cairo_surface_t*>(rows));
  return CAIRO_STATUS_SUCCESS;
}
void finish_rows(cairo_pattern_t*, void* rows) { cairo_surface_destroy(static_cast<cairo_surface_t*>(rows)); }

void frame_paintable_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
  FramePaintableState& s = *CORVANTA_FRAME_PAINTABLE(paintable)->state;
  if (!(width > 0) || !(height > 0)) return;
  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GtkWidget* widget = GTK_WIDGET(g_weak_ref_get(&s.shown_in));
  const bool by_cairo = widget && drawn_by_cairo(widget);
  if (widget) g_object_unref(widget);
  cairo_surface_t* rows = by_cairo ? frame_rows(s) : nullptr;
  if (!rows) {
    gtk_snapshot_append_texture(GTK_SNAPSHOT(snapshot), s.frame.texture.get(), &bounds);
    return;
  }
  // The node records the drawing; the rows are scaled when it is rendered,
  // straight into the window's picture.
  const int rows_w = cairo_image_surface_get_width(rows);
  const int rows_h = cairo_image_surface_get_height(rows);
  cairo_pattern_t* source =
      cairo_pattern_create_raster_source(cairo_surface_reference(rows), CAIRO_CONTENT_COLOR, rows_w, rows_h);
  if (cairo_pattern_status(source) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(rows);
    gtk_snapshot_append_texture(GTK_SNAPSHOT(snapshot), s.frame.texture.get(), &bounds);
    return;
  }
  cairo_raster_source_pattern_set_acquire(source, acquire_rows, release_rows);
  cairo_raster_source_pattern_set_copy(source, copy_rows);
  cairo_raster_source_pattern_set_finish(source, finish_rows);
  cairo_pattern_set_filter(source, CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD);
  cairo_matrix_t matrix;
  cairo_matrix_init_scale(&matrix, rows_w / width, rows_h / height);
  cairo_pattern_set_matrix(source, &matrix);
  cairo_t* cr = gtk_snapshot_append_cairo(GTK_SNAPSHOT(snapshot), &bounds);
  cairo_set_source(cr, source);
  cairo_pattern_destroy(source);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
}

int frame_paintable_width(GdkPaintable* paintable) { return gdk_texture_get_width(frame_texture_of(paintable)); }
int frame_paintable_height(GdkPaintable* paintable) { return gdk_texture_get_height(frame_texture_of(paintable)); }
// Neither static: a new frame is shown in the same paintable.
GdkPaintableFlags frame_paintable_flags(GdkPaintable*) { return GdkPaintableFlags(0); }
GdkPaintable* frame_paintable_current_image(GdkPaintable* paintable) {
  return GDK_PAINTABLE(g_object_ref(frame_texture_of(paintable)));
}

void corvanta_frame_paintable_paintable_init(GdkPaintableInterface* iface) {
  iface->snapshot = frame_paintable_snapshot;
  iface->get_current_image = frame_paintable_current_image;
  iface->get_flags = frame_paintable_flags;
  iface->get_intrinsic_width = frame_paintable_width;
  iface->get_intrinsic_height = frame_paintable_height;
}

// Lets go of the frame; drawings still recorded keep what they read.
void drop_frame(FramePaintableState& s) {
  if (s.rows) cairo_surface_destroy(std::exchange(s.rows, nullptr));
  s.frame = {};
}

}  // namespace

G_DEFINE_FINAL_TYPE_WITH_CODE(CorvantaFramePaintable, corvanta_frame_paintable, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, corvanta_frame_paintable_paintable_init))

static void corvanta_frame_paintable_finalize(GObject* object) {
  FramePaintableState* s = CORVANTA_FRAME_PAINTABLE(object)->state;
  drop_frame(*s);
  g_weak_ref_clear(&s->shown_in);
  delete s;
  G_OBJECT_CLASS(corvanta_frame_paintable_parent_class)->finalize(object);
}

static void corvanta_frame_paintable_class_init(CorvantaFramePaintableClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = corvanta_frame_paintable_finalize;
}

static void corvanta_frame_paintable_init(CorvantaFramePaintable* paintable) {
  paintable->state = new FramePaintableState();
  g_weak_ref_init(&paintable->state->shown_in, nullptr);
}

namespace corvanta::viewer {

void show_frame(GtkPicture* picture, FrameTexture frame) {
  if (!frame.texture) return;
  GdkPaintable* shown = gtk_picture_get_paintable(picture);
  if (!shown || !CORVANTA_IS_FRAME_PAINTABLE(shown)) {
    auto* paintable = CORVANTA_FRAME_PAINTABLE(g_object_new(corvanta_frame_paintable_get_type(), nullptr));
    paintable->state->frame = std::move(frame);
    g_weak_ref_set(&paintable->state->shown_in, picture);
    gtk_picture_set_paintable(picture, GDK_PAINTABLE(paintable));
    g_object_unref(paintable);
    return;
  }
  FramePaintableState& s = *CORVANTA_FRAME_PAINTABLE(shown)->state;
  GdkTexture* before = s.frame.texture.get();
  const bool resized = gdk_texture_get_width(before) != gdk_texture_get_width(frame.texture.get()) ||
                       gdk_texture_get_height(before) != gdk_texture_get_height(frame.texture.get());
  drop_frame(s);
  s.frame = std::move(frame);
  if (resized) gdk_paintable_invalidate_size(shown);
  gdk_paintable_invalidate_contents(shown);
}

}  // namespace corvanta::viewer
