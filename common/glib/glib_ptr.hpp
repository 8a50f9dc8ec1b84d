#pragma once
// Owning pointers for GLib and GObject values, so every reference taken has
// its release in sight.

#include <gio/gio.h>

#include <memory>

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

// Takes ownership of a floating or full reference.
inline VariantPtr take_variant(GVariant* variant) { return VariantPtr(variant ? g_variant_ref_sink(variant) : nullptr); }

}  // namespace corvanta::glib
