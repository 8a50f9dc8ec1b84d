#pragma once
// Views that host a GTK widget instead of drawing: registered native
// components, the web view placeholder and the video view. Each such view has
// one entry per surface. Calls into a component never happen while the
// entries are borrowed, so a component may re-enter the host.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/native/media_view.hpp"
#include "common/cell/borrow_cell.hpp"
#include "common/glib/glib_ptr.hpp"
#include "vyx/engine/assets.hpp"
#include "vyx/engine/mailbox.hpp"
#include "vyx/protocol/host_command.hpp"
#include "vyx/protocol/host_op.hpp"
#include "vyx/protocol/value.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _VyxView VyxView;

namespace vyx {
class LayoutTree;
}

namespace vyx::host {

class Surface;

// A component instance made by a factory; destroying it releases it.
class NativeComponent {
 public:
  virtual ~NativeComponent() = default;
  // A new strong reference to the component's top-level widget.
  virtual corvanta::glib::ObjectPtr<GtkWidget> widget() = 0;
  // `value` is absent when the prop is unset.
  virtual void set_prop(const std::string& name, const std::optional<Value>& value) = 0;
  virtual void command(const std::string& name, const Value& arguments) = 0;
  virtual void set_animated_number(const std::string& prop, double value) = 0;
  virtual void set_animated_color(const std::string& prop, uint32_t color) = 0;
};

class NativeFactory {
 public:
  virtual ~NativeFactory() = default;
  // `engine` lets the component message the engine itself.
  virtual std::unique_ptr<NativeComponent> create(vyx::EngineSender engine, uint32_t node) = 0;
};

using NativeComponentMap = corvanta::BorrowCell<std::unordered_map<std::string, std::shared_ptr<NativeFactory>>>;
using NativeWarnedNames = corvanta::BorrowCell<std::unordered_set<std::string>>;

// What the application registers, shared by the host configuration and every
// surface that uses it.
struct NativeRegistry {
  std::shared_ptr<NativeComponentMap> components = std::make_shared<NativeComponentMap>("native components");
  std::shared_ptr<NativeWarnedNames> warned = std::make_shared<NativeWarnedNames>("native warned names");
};

enum class NativeEntryKind : uint8_t {
  VideoPicture = kVideoPicture,
  VideoControls = kVideoControls,
  VideoUnconfigured = kVideoUnconfigured,
  WebViewPlaceholder = 3,
  Component = 4,
};

struct NativeEntry {
  NativeEntryKind kind() const {
    return media ? static_cast<NativeEntryKind>(media->entry_kind()) : fixed_kind;
  }
  bool is_video() const { return media != nullptr; }

  NativeEntryKind fixed_kind = NativeEntryKind::Component;
  // Components: absent until mounted, and while the host calls into it.
  std::unique_ptr<NativeComponent> instance;
  // The widget a mounted component put in the view.
  corvanta::glib::ObjectPtr<GtkWidget> component_widget;
  std::unique_ptr<MediaViewState> media;
};

// The native part of a surface.
struct NativeHost {
  corvanta::BorrowCell<std::unordered_map<uint32_t, NativeEntry>> entries{"native views"};
  corvanta::BorrowCell<NativeRegistry> registry{"native registry"};
  // Where "asset:/" video sources are found; without it, the engine loader's location.
  corvanta::BorrowCell<std::optional<vyx::AssetLocation>> asset_location{"native asset location"};
};

// One pending delivery of an animated value to a component prop.
struct AnimatedPropRequest {
  std::string prop;
  uint32_t node = 0;
  enum class Kind : uint8_t { Number = 0, Color = 1 } kind = Kind::Number;
  uint32_t color = 0;
  double number = 0;
};

void attach_native_host(Surface& surface, NativeRegistry registry);
void set_native_asset_location(Surface& surface, std::optional<vyx::AssetLocation> location);
// Releases every entry: instances, streams, widgets, timers.
void clear_native_views(Surface& surface);

// CreateView of the web view placeholder, native component and video kinds.
void create_native_entry(Surface& surface, VyxView* view);
void mount_native_component(Surface& surface, VyxView* view, const std::string& name);
void set_native_props(Surface& surface, VyxView* view, const std::vector<NativePropEntry>& props);
void native_view_command(Surface& surface, VyxView* view, const HostCommand& command);
void apply_media_props(Surface& surface, VyxView* view, const std::shared_ptr<const MediaProps>& props);
void remove_native_view(Surface& surface, uint32_t node);

// Hosts `widget` in `view` at the view's full size, on every allocation.
void attach_native_widget(VyxView* view, GtkWidget* widget);

// The layout pass: animated values bound to component props that changed
// since their last delivery, then their delivery.
std::vector<AnimatedPropRequest> collect_native_animated_props(vyx::LayoutTree& tree, Surface& surface);
void deliver_native_animated_props(Surface& surface, const std::vector<AnimatedPropRequest>& requests);

}  // namespace vyx::host
