/*
 * Resizes a view's foreign children to fill it on each new size, holding both the view and the
 * hosted widget weakly so that the callback keeps neither alive.
 */
#include "host/view/size_callback.hpp"

#include "host/view/vyx_view.hpp"
#include "common/glib/glib_ptr.hpp"

namespace vyx::host {

NativeFillCallback::NativeFillCallback(VyxView* view, GtkWidget* hosted, bool manage_visibility)
    : manage_visibility_(manage_visibility) {
  g_weak_ref_init(&view_, view);
  g_weak_ref_init(&hosted_, hosted);
}

NativeFillCallback::~NativeFillCallback() {
  {
    corvanta::glib::ObjectPtr<GtkWidget> view(static_cast<GtkWidget*>(g_weak_ref_get(&view_)));
    // The last run uses the view's current size, so the children and the visibility match it even
    // if no allocation follows. It must come before the weak references are cleared.
    if (view) on_size(gtk_widget_get_width(view.get()), gtk_widget_get_height(view.get()));
  }
  g_weak_ref_clear(&view_);
  g_weak_ref_clear(&hosted_);
}

void NativeFillCallback::on_size(float width, float height) {
  corvanta::glib::ObjectPtr<VyxView> view(static_cast<VyxView*>(g_weak_ref_get(&view_)));
  if (!view) return;
  {
    auto state = view_state_mut(view.get());
    for (ForeignChild& child : state->foreign_children) child.rect = Rect{0, 0, width, height};
  }
  if (!manage_visibility_) return;
  corvanta::glib::ObjectPtr<GtkWidget> hosted(static_cast<GtkWidget*>(g_weak_ref_get(&hosted_)));
  if (hosted) gtk_widget_set_child_visible(hosted.get(), width >= 1 && height >= 1);
}

}  // namespace vyx::host
