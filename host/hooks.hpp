#pragma once
// The one seam through which the widget tree calls the rendering and the
// input, text and window services. A process has one installed set; tests
// install a recording one.

#include <cstdint>
#include <vector>

typedef struct _VyxView VyxView;
typedef struct _GdkSnapshot GdkSnapshot;
typedef GdkSnapshot GtkSnapshot;

namespace vyx::host {

class Hooks {
 public:
  virtual ~Hooks() = default;
  // Paints a view's decoration and then its children. The view's own
  // transform is not applied here: its allocation carries it.
  virtual void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) = 0;
  // Re-captures the backdrops of shader views that lie behind or below the view.
  virtual void invalidate_backdrops(VyxView* view) = 0;
};

// Draws children only: what a view shows while no painter is installed.
class PlainHooks : public Hooks {
 public:
  void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) override;
  void invalidate_backdrops(VyxView*) override {}
};

// Records every call by node id and paints like PlainHooks.
class RecordingHooks : public PlainHooks {
 public:
  void paint_view_decoration(VyxView* view, GtkSnapshot* snapshot) override;
  void invalidate_backdrops(VyxView* view) override;
  std::vector<uint32_t> painted;
  std::vector<uint32_t> backdrops_invalidated;
};

Hooks& hooks();
// Installs `h` (not owned; it must outlive its use), or the plain hooks for null.
void set_hooks(Hooks* h);

}  // namespace vyx::host
