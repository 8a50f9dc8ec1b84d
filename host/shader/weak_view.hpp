#pragma once
// A weak reference to a widget that does not keep it alive.

#include <gtk/gtk.h>

#include "src/platform/glib_ptr.hpp"

namespace vyx::host {

class WeakWidget {
 public:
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
  // A strong reference, or null once the widget is gone.
  corvanta::glib::ObjectPtr<GtkWidget> get() const {
    return corvanta::glib::ObjectPtr<GtkWidget>(static_cast<GtkWidget*>(g_weak_ref_get(&ref_)));
  }
  // Compares without taking a reference.
  bool is(GtkWidget* widget) const { return get().get() == widget; }

 private:
  mutable GWeakRef ref_;
};

}  // namespace vyx::host
