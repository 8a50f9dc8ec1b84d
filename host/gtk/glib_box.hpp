#pragma once
// GLib user data of the host, in the boxes of common/glib: a C++ value moved
// into a box that GLib frees through the matching destroy notify, or that a
// one-shot callback takes back, so no call site pairs a new with its own
// delete. A weak surface handle is a box of the surface's weak pointer: a
// callback finds the surface while it lives and never keeps it alive.

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "common/glib/glib_ptr.hpp"

namespace vyx::host {

class Surface;

template <typename T>
struct GBox {
  static gpointer make(T value) { return corvanta::glib::box(std::move(value)); }
  // For a value that must not move (one that registered its own address).
  template <typename... Args>
  static gpointer emplace(Args&&... args) {
    return corvanta::glib::emplace_box<T>(std::forward<Args>(args)...);
  }
  static T& get(gpointer data) { return corvanta::glib::unbox<T>(data); }
  // For a callback that runs once and owns its box from then on.
  static std::unique_ptr<T> take(gpointer data) { return corvanta::glib::take_box<T>(data); }
  static void free(gpointer data) { corvanta::glib::destroy_boxed<T>(data); }
  static void free_closure(gpointer data, GClosure* closure) {
    corvanta::glib::destroy_boxed_closure_data<T>(data, closure);
  }
};

using corvanta::glib::unbox;

// A handler with a boxed value, freed with the handler.
template <typename T>
gulong connect_boxed(gpointer instance, const char* signal, GCallback handler, T value,
                     GConnectFlags flags = GConnectFlags(0)) {
  return g_signal_connect_data(instance, signal, handler, GBox<T>::make(std::move(value)), GBox<T>::free_closure,
                               flags);
}

template <typename T>
guint idle_boxed(int priority, GSourceFunc run, T value) {
  return g_idle_add_full(priority, run, GBox<T>::make(std::move(value)), GBox<T>::free);
}

template <typename T>
guint timeout_boxed(int priority, guint interval_ms, GSourceFunc run, T value) {
  return g_timeout_add_full(priority, interval_ms, run, GBox<T>::make(std::move(value)), GBox<T>::free);
}

template <typename T>
guint tick_boxed(GtkWidget* widget, GtkTickCallback tick, T value) {
  return gtk_widget_add_tick_callback(widget, tick, GBox<T>::make(std::move(value)), GBox<T>::free);
}

// Data that lives as long as the object or until replaced under the same key.
template <typename T>
void set_boxed_data(gpointer object, const char* key, T value) {
  g_object_set_data_full(G_OBJECT(object), key, GBox<T>::make(std::move(value)), GBox<T>::free);
}

using WeakSurface = std::weak_ptr<Surface>;

// The surface behind a weak surface box, while it lives.
inline std::shared_ptr<Surface> boxed_surface(gpointer data) { return unbox<WeakSurface>(data).lock(); }

}  // namespace vyx::host
