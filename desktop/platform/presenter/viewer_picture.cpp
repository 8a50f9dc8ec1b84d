/*
 * Creates and empties viewer pictures and gathers their property notifications. The first change
 * freezes the widget and posts one idle callback; later changes find it frozen and post nothing
 * until that callback thaws it.
 */
#include "desktop/platform/presenter/viewer_picture.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "common/glib/glib_ptr.hpp"

namespace corvanta::viewer {
namespace {

gboolean thaw_frozen(gpointer data) {
  auto& holder = glib::unbox<std::shared_ptr<FreezeHolder>>(data);
  // Emptied before thawing: observers run inside the thaw, and a change they make must be able to
  // freeze and post anew.
  if (GObject* object = std::exchange(holder->frozen, nullptr)) {
    g_object_thaw_notify(object);
    g_object_unref(object);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void PictureUnref::operator()(GtkPicture* picture) const { g_object_unref(picture); }

ViewerPicture new_viewer_picture() {
  ViewerPicture picture;
  picture.picture.reset(GTK_PICTURE(g_object_ref_sink(gtk_picture_new())));
  gtk_picture_set_can_shrink(picture.picture.get(), TRUE);
  gtk_picture_set_content_fit(picture.picture.get(), GTK_CONTENT_FIT_CONTAIN);
  return picture;
}

void freeze_picture_notify(ViewerPicture& picture) {
  if (picture.freeze->frozen) return;
  GObject* object = G_OBJECT(picture.picture.get());
  g_object_freeze_notify(object);
  // This reference and the shared holder keep the thaw valid even if the ViewerPicture is
  // destroyed first.
  picture.freeze->frozen = G_OBJECT(g_object_ref(object));
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, thaw_frozen, glib::box(picture.freeze),
                  glib::destroy_boxed<std::shared_ptr<FreezeHolder>>);
}

void clear_viewer_picture(ViewerPicture& picture) {
  freeze_picture_notify(picture);
  gtk_picture_set_paintable(picture.picture.get(), nullptr);
  picture.shown_bytes = 0;
}

}  // namespace corvanta::viewer
