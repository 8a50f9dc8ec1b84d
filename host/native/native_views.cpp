/*
 * Keeps a map from node id to the GTK content hosted in that view, and routes props, commands and
 * animated values to it. Creating a component view inserts an entry without an instance; mounting
 * replaces it with one that has an instance, and until then calls for the node are dropped. For a
 * call the instance is moved out of its entry and put back afterwards. Animated values take two
 * steps, collected from the layout tree first and delivered to the components after that.
 */
#include "host/native/native_views.hpp"

#include <gtk/gtk.h>

#include <atomic>

#include "host/engine_messages.hpp"
#include "host/log.hpp"
#include "host/view/size_callback.hpp"
#include "host/surface.hpp"
#include "host/view/view_registry.hpp"
#include "host/view/vyx_view.hpp"
#include "vyx/layout/layout_tree.hpp"

namespace vyx::host {

namespace {

constexpr const char* kWebViewWarning =
    "WebView is not available: vyx is built without WebKitGTK (feature `webview` of vyx-platform-linux); it shows a "
    "placeholder";
constexpr const char* kWebViewMarkup = "<span foreground=\"#8c8c8c\">WebView is not available on Linux</span>";

GtkWidget* web_view_placeholder() {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), kWebViewMarkup);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_label_set_lines(GTK_LABEL(label), 3);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_can_target(label, FALSE);
  return label;
}

// Puts an entry in place; the one it replaces is released after the borrow.
void insert_entry(Surface& surface, uint32_t node, NativeEntry entry) {
  // Destroying an entry can run component or GTK code that comes back to the entries, which would
  // collide with a borrow still held.
  std::optional<NativeEntry> replaced;
  {
    auto entries = surface.native->entries.borrow_mut();
    auto it = entries->find(node);
    if (it != entries->end()) {
      replaced = std::move(it->second);
      it->second = std::move(entry);
    } else {
      entries->emplace(node, std::move(entry));
    }
  }
}

// Leaves the entry in the map with a null instance. The result is null for an unknown node, a
// video or placeholder, a component not mounted yet, and one already taken by a call further up
// the stack.
std::unique_ptr<NativeComponent> take_native_instance(Surface& surface, uint32_t node) {
  auto entries = surface.native->entries.borrow_mut();
  auto it = entries->find(node);
  if (it == entries->end() || it->second.kind() != NativeEntryKind::Component) return nullptr;
  return std::move(it->second.instance);
}

// The instance goes back to its entry while the entry is still a component's;
// otherwise, and whatever was placed there meanwhile, it is released here,
// outside the borrow.
void return_native_instance(Surface& surface, uint32_t node, std::unique_ptr<NativeComponent> instance) {
  {
    auto entries = surface.native->entries.borrow_mut();
    auto it = entries->find(node);
    if (it != entries->end() && it->second.kind() == NativeEntryKind::Component) std::swap(it->second.instance, instance);
  }
  instance.reset();
}

// If the component removes its own view during the call, the instance still lives until the call
// returns. A nested call for the same node gets null from take_native_instance and is skipped.
template <typename Call>
void call_native_instance(Surface& surface, uint32_t node, Call&& call) {
  std::unique_ptr<NativeComponent> instance = take_native_instance(surface, node);
  if (!instance) return;
  call(*instance);
  return_native_instance(surface, node, std::move(instance));
}

// A location set for the surface wins over the resource loader's. The result is a copy, so the
// borrow ends here; it is empty when neither has one.
std::optional<vyx::AssetLocation> video_asset_location(Surface& surface) {
  {
    auto location = surface.native->asset_location.borrow();
    if (*location) return *location;
  }
  return surface.resource_loader ? surface.resource_loader->location() : std::nullopt;
}

}  // namespace

// Affects later mounts only; mounted components keep their instances. The old registry may hold
// the last reference to its factories, so it is destroyed after the borrow.
void attach_native_host(Surface& surface, NativeRegistry registry) {
  NativeRegistry previous;
  {
    auto slot = surface.native->registry.borrow_mut();
    previous = std::exchange(*slot, std::move(registry));
  }
}

void set_native_asset_location(Surface& surface, std::optional<vyx::AssetLocation> location) {
  *surface.native->asset_location.borrow_mut() = std::move(location);
}

void clear_native_views(Surface& surface) {
  std::unordered_map<uint32_t, NativeEntry> released;
  {
    // The map is empty before the first destructor runs, so teardown code that looks up a node
    // finds nothing.
    auto entries = surface.native->entries.borrow_mut();
    released.swap(*entries);
  }
}

void attach_native_widget(VyxView* view, GtkWidget* widget) {
  Rect full;
  {
    auto state = view_state(view);
    // The child's rectangle starts at the view's own origin, so only the size is kept: a frame at
    // (20, 10) of 300 by 200 gives Rect{0, 0, 300, 200}.
    full = Rect{0, 0, state->frame.width, state->frame.height};
  }
  attach_child_widget(view, widget, full);
  set_size_callback(view, std::make_unique<NativeFillCallback>(view, widget, false));
}

void create_native_entry(Surface& surface, VyxView* view) {
  const uint32_t node = node_of(view);
  NativeEntry entry;
  switch (view_kind(view)) {
    case ViewKind::WebViewPlaceholder: {
      static std::atomic<bool> warned{false};
      if (!warned.exchange(true)) log::warning(log::kDeveloper, kWebViewWarning);
      attach_native_widget(view, web_view_placeholder());
      entry.fixed_kind = NativeEntryKind::WebViewPlaceholder;
      break;
    }
    case ViewKind::Video:
      // The surface and the view are referenced weakly because the surface holds this entry;
      // strong references would form a cycle.
      entry.media = std::make_unique<MediaViewState>(
          MediaContext{surface.weak_from_this(), std::make_shared<WeakObjectRef>(view), node});
      break;
    default: entry.fixed_kind = NativeEntryKind::Component; break;
  }
  insert_entry(surface, node, std::move(entry));
}

// An unregistered name, a missing engine sender or a null result from the factory leaves the
// previous entry and its widget as they were. Otherwise the old widget leaves the view, the new
// one is attached, and insert_entry destroys the old instance last.
void mount_native_component(Surface& surface, VyxView* view, const std::string& name) {
  std::shared_ptr<NativeFactory> factory;
  std::shared_ptr<NativeWarnedNames> warned;
  {
    auto registry = surface.native->registry.borrow();
    {
      auto components = registry->components->borrow();
      auto it = components->find(name);
      // The copied pointer keeps the factory alive through create below, which runs with no cell
      // borrowed.
      if (it != components->end()) factory = it->second;
    }
    warned = registry->warned;
  }
  if (!factory) {
    // insert reports true only for a new name, so surfaces sharing this registry log an unknown
    // name once between them.
    if (warned->borrow_mut()->insert(name).second) {
      log::warning(log::kDeveloper, "no native component is registered as `" + name + "`: it renders an empty view");
    }
    return;
  }
  std::optional<vyx::EngineSender> engine;
  engine_sender(surface, engine);
  if (!engine) return;
  const uint32_t node = node_of(view);
  std::unique_ptr<NativeComponent> instance = factory->create(std::move(*engine), node);
  if (!instance) return;
  NativeEntry entry;
  entry.fixed_kind = NativeEntryKind::Component;
  entry.component_widget = instance->widget();
  entry.instance = std::move(instance);
  // The widget of a component mounted before leaves with its instance.
  corvanta::glib::ObjectPtr<GtkWidget> previous;
  {
    auto entries = surface.native->entries.borrow_mut();
    auto it = entries->find(node);
    if (it != entries->end()) previous = std::move(it->second.component_widget);
  }
  if (previous && previous != entry.component_widget) unparent_view(view, previous.get());
  if (entry.component_widget) attach_native_widget(view, entry.component_widget.get());
  insert_entry(surface, node, std::move(entry));
}

// One take covers the whole list, so the props arrive in order on the same instance. Without a
// mounted instance the list is dropped.
void set_native_props(Surface& surface, VyxView* view, const std::vector<NativePropEntry>& props) {
  call_native_instance(surface, node_of(view), [&](NativeComponent& component) {
    for (const NativePropEntry& prop : props) {
      component.set_prop(prop.name, prop.value.is_none() ? std::nullopt : std::optional<Value>(prop.value));
    }
  });
}

void native_view_command(Surface& surface, VyxView* view, const HostCommand& command) {
  const uint32_t node = node_of(view);
  if (const auto* seek = std::get_if<cmd::Seek>(&command)) {
    auto entries = surface.native->entries.borrow_mut();
    auto it = entries->find(node);
    if (it != entries->end() && it->second.is_video()) it->second.media->seek(seek->position);
  } else if (const auto* native = std::get_if<cmd::Native>(&command)) {
    call_native_instance(surface, node,
                         [&](NativeComponent& component) { component.command(native->name, native->args); });
  }
  // Reload and the web view's navigation commands have nothing to act on:
  // this build carries no web engine.
}

void apply_media_props(Surface& surface, VyxView* view, const std::shared_ptr<const MediaProps>& props) {
  const uint32_t node = node_of(view);
  const std::optional<vyx::AssetLocation> assets = video_asset_location(surface);
  auto entries = surface.native->entries.borrow_mut();
  auto it = entries->find(node);
  if (it != entries->end() && it->second.kind() == NativeEntryKind::WebViewPlaceholder) return;
  if (it == entries->end() || !it->second.is_video() || !props) {
    log::debug(log::kNative, [] { return "native: props for a view of another kind"; });
    return;
  }
  // Stream handlers never touch the entries, so they may run inside this borrow.
  it->second.media->apply(view, *props, assets);
}

// When a component removes its own view during a call, the entry found here has no instance;
// return_native_instance then finds no entry and destroys it.
void remove_native_view(Surface& surface, uint32_t node) {
  std::optional<NativeEntry> removed;
  {
    auto entries = surface.native->entries.borrow_mut();
    auto it = entries->find(node);
    if (it == entries->end()) return;
    removed = std::move(it->second);
    entries->erase(it);
  }
}

// Requests copy the name and value, so delivery needs neither the tree nor a borrow. Each
// collection must be followed by delivery, because a value returned here already counts as
// delivered.
std::vector<AnimatedPropRequest> collect_native_animated_props(vyx::LayoutTree& tree, Surface& surface) {
  std::vector<AnimatedPropRequest> requests;
  for (const auto& binding : tree.native_bindings()) {
    std::optional<vyx::LayoutTree::NativeValue> value = tree.native_value(binding);
    if (!value || tree.native_value_delivered(binding.node, binding.prop_index, *value)) continue;
    {
      auto entries = surface.native->entries.borrow();
      auto it = entries->find(binding.node);
      // Not cached without an instance: the value goes out once one exists.
      if (it == entries->end() || it->second.kind() != NativeEntryKind::Component || !it->second.instance) continue;
    }
    const std::string* name = tree.native_prop_name(binding.node, binding.prop_index);
    if (!name) continue;
    // Remembered only after the checks above have passed, so a skipped value is offered again in
    // the next pass.
    tree.remember_native_value(binding.node, binding.prop_index, *value);
    AnimatedPropRequest request{.prop = *name, .node = binding.node};
    if (const auto* color = std::get_if<uint32_t>(&*value)) {
      request.kind = AnimatedPropRequest::Kind::Color;
      request.color = *color;
    } else {
      request.number = std::get<double>(*value);
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

// The instance is taken and returned for each request, so if an earlier one removed the component,
// later requests for that node are dropped.
void deliver_native_animated_props(Surface& surface, const std::vector<AnimatedPropRequest>& requests) {
  for (const AnimatedPropRequest& request : requests) {
    call_native_instance(surface, request.node, [&](NativeComponent& component) {
      if (request.kind == AnimatedPropRequest::Kind::Color) {
        component.set_animated_color(request.prop, request.color);
      } else {
        component.set_animated_number(request.prop, request.number);
      }
    });
  }
}

}  // namespace vyx::host
