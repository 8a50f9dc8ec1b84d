#pragma once
// Owning pointers for GLib and GObject values, so every reference taken has
// its release in sight.

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace corvanta::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct Free {
  void operator()(gpointer data) const { g_free(data); }
};
struct MainContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using CharPtr = std::unique_ptr<gchar, Free>;
using MainContextPtr = std::unique_ptr<GMainContext, MainContextUnref>;

// GLib user data that owns a C++ value: `box` moves it to the heap
// (`emplace_box` builds one that must not move there), the destroy functions
// free it where GLib lets go of the data, and a callback that runs once may
// `take_box` it back.
template <typename T>
gpointer box(T value) {
  return new T(std::move(value));
}
template <typename T, typename... Args>
gpointer emplace_box(Args&&... args) {
  return new T(std::forward<Args>(args)...);
}
template <typename T>
T& unbox(gpointer data) {
  return *static_cast<T*>(data);
}
template <typename T>
std::unique_ptr<T> take_box(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}
template <typename T>
void destroy_boxed(gpointer data) {
  delete static_cast<T*>(data);
}
template <typename T>
void destroy_boxed_closure_data(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}

// A weak reference to `object` shared by whoever holds it, cleared with the
// last holder.
inline std::shared_ptr<GWeakRef> shared_weak_ref(gpointer object) {
  struct Held {
    explicit Held(gpointer object) { g_weak_ref_init(&ref, object); }
    ~Held() { g_weak_ref_clear(&ref); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    GWeakRef ref;
  };
  auto held = std::make_shared<Held>(object);
  return std::shared_ptr<GWeakRef>(held, &held->ref);
}

// Takes ownership of a floating or full reference.
inline VariantPtr take_variant(GVariant* variant) { return VariantPtr(variant ? g_variant_ref_sink(variant) : nullptr); }

}  // namespace corvanta::glib
