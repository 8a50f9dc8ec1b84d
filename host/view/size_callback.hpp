#pragma once
// What a view runs with its new size at the start of every allocation.

#include <glib-object.h>

typedef struct _GtkWidget GtkWidget;
typedef struct _VyxView VyxView;

namespace vyx::host {

class SizeCallback {
 public:
  virtual ~SizeCallback() = default;
  virtual void on_size(float width, float height) = 0;
};

// Keeps the foreign children of a view that hosts a native component filling
// the view, and, when it manages visibility, shows the hosted widget only
// while the view is at least 1 x 1. It runs once more when dropped.
class NativeFillCallback : public SizeCallback {
 public:
  NativeFillCallback(VyxView* view, GtkWidget* hosted, bool manage_visibility);
  ~NativeFillCallback() override;
  NativeFillCallback(const NativeFillCallback&) = delete;
  NativeFillCallback& operator=(const NativeFillCallback&) = delete;
  void on_size(float width, float height) override;

 private:
  GWeakRef view_;
  GWeakRef hosted_;
  bool manage_visibility_;
};

}  // namespace vyx::host
