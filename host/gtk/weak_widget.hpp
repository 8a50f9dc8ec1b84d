#pragma once
// A weak reference to a widget: it does not keep the widget alive and reads
// as null once the widget is gone.

#include <glib-object.h>

#include "common/glib/glib_ptr.hpp"

typedef struct _GtkWidget GtkWidget;

namespace vyx::host {

class WeakWidget {
 public:
  WeakWidget() { g_weak_ref_init(&ref_, nullptr); }
  explicit WeakWidget(GtkWidget* widget) { g_weak_ref_init(&ref_, widget); }
  ~WeakWidget() { g_weak_ref_clear(&ref_); }
  WeakWidget(const WeakWidget& other) {
    corvanta::glib::ObjectPtr<GtkWidget> live = other.get();
    g_weak_ref_init(&ref_, live.get());
  }
  WeakWidget& operator=(const WeakWidget& other) {
    if (this != &other) {
      corvanta::glib::ObjectPtr<GtkWidget> live = other.get();
      g_weak_ref_set(&ref_, live.get());
    }
    return *this;
  }

  void set(GtkWidget* widget) { g_weak_ref_set(&ref_, widget); }
  // A strong reference while the widget lives, else null.
  corvanta::glib::ObjectPtr<GtkWidget> get() const {
    return corvanta::glib::ObjectPtr<GtkWidget>(static_cast<GtkWidget*>(g_weak_ref_get(&ref_)));
  }
  // Compares without keeping a reference.
  bool is(GtkWidget* widget) const { return get().get() == widget; }

 private:
  mutable GWeakRef ref_;
};

}  // namespace vyx::host
