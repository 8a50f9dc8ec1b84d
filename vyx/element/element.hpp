#pragma once
// Elements: the description of a piece of user interface that the reconciler
// turns into host views. Builders return an element whose fluent setters
// add a key, an id, handlers, accessibility props, references and children.
// Copies share their data, so passing elements around is cheap.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyx/element/element_ref.hpp"
#include "vyx/engine/engine.hpp"
#include "vyx/protocol/image.hpp"
#include "vyx/protocol/navigation.hpp"
#include "vyx/protocol/text_field.hpp"
#include "vyx/protocol/view.hpp"
#include "vyx/protocol/view_event.hpp"
#include "vyx/reactive/signal.hpp"
#include "vyx/style/style.hpp"

namespace vyx {

enum class ElementKind : uint8_t {
  View, Text, Image, Svg, TextInput, Scroll, Layer, Component, Empty, NavContainer, NavScreen,
};

class Element;
using RenderFn = std::function<Element()>;

// What a component element carries: its type name, which decides whether a
// later render keeps the mounted component (and its state) at the same place,
// and the inputs it was given. A kept component receives the new inputs of
// each render; its setup runs only when it mounts.
class ComponentSpec {
 public:
  explicit ComponentSpec(std::string type) : type_(std::move(type)) {}
  virtual ~ComponentSpec() = default;
  const std::string& type() const { return type_; }

  // Runs the setup under the current owner; `feed` is set to the function
  // that hands the inputs of a later spec of the same type to this mount.
  virtual RenderFn mount(std::function<void(const ComponentSpec&)>& feed) const = 0;
  // True when `other` carries inputs this mount can take.
  virtual bool same_kind(const ComponentSpec& other) const = 0;

 private:
  std::string type_;
};

// A component's setup runs once when it mounts (its signals live as long as
// the component) and returns the render function, re-run when what it read
// changes.
using ComponentSetup = std::function<RenderFn()>;

// The accessibility props an element may carry.
struct Accessibility {
  std::optional<uint8_t> role;
  std::optional<std::string> label;
  std::optional<std::string> hint;
  std::optional<CheckState> checked;
  std::optional<bool> expanded;
  // What the element holds now, said after its name (a selector's choice).
  std::optional<std::string> value_text;
  bool selected = false;
  bool hidden = false;
  friend bool operator==(const Accessibility&, const Accessibility&) = default;
};

// What fewer elements carry: kept apart, so that a plain box or text (most
// of a page) stays small.
struct ElementExtras {
  std::optional<std::string> id;
  std::function<Decoration()> reactive_decoration;
  std::function<std::string()> text_source;
  std::function<std::string(bool dark)> svg_source;
  std::optional<ImageSource> image;
  ObjectFit fit = ObjectFit::Contain;
  LayerOptions layer_options = kDefaultLayerOptions;
  Accessibility accessibility;
  std::vector<ElementRef> refs;
  std::shared_ptr<const ComponentSpec> component;
  // Text inputs: the field's props (its text style and colour come from the
  // element's styles).
  TextFieldProps input;
  // Text inputs: a placeholder colour that follows the theme; it wins over
  // the props' fixed one.
  std::optional<ThemedColor> placeholder_colour;
  PointerEvents pointer_events = PointerEvents::Auto;
};

struct ElementData {
  ElementKind kind = ElementKind::View;
  bool horizontal = false;
  bool disabled = false;
  std::optional<std::string> key;
  Styles styles;
  std::string text;
  std::vector<std::pair<ViewEventKind, EventHandler>> handlers;
  std::vector<Element> children;
  std::unique_ptr<ElementExtras> extras;  // absent: all defaults

  const ElementExtras& extra() const {
    static const ElementExtras kNone;
    return extras ? *extras : kNone;
  }
  ElementExtras& edit_extra() {
    if (!extras) extras = std::make_unique<ElementExtras>();
    return *extras;
  }
};

class Element {
 public:
  explicit Element(ElementKind kind) : d_(std::make_shared<ElementData>()) { d_->kind = kind; }

  // Identity among siblings: keyed children keep their views when reordered.
  Element& key(std::string k) { d_->key = std::move(k); return *this; }
  // The element's identifier, visible to the host and to tests.
  Element& id(std::string i) { d_->edit_extra().id = std::move(i); return *this; }
  Element& style(Styles s) { d_->styles = std::move(s); return *this; }
  Styles& styles() { return d_->styles; }
  // A style overlay re-read whenever what it reads changes.
  Element& reactive_style(std::function<Decoration()> f) {
    d_->edit_extra().reactive_decoration = std::move(f);
    return *this;
  }

  Element& child(Element e) { d_->children.push_back(std::move(e)); return *this; }
  Element& children(std::vector<Element> list) {
    if (d_->children.empty()) {
      d_->children = std::move(list);
    } else {
      d_->children.insert(d_->children.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
    return *this;
  }

  Element& on(ViewEventKind kind, EventHandler handler);
  Element& on_press(std::function<void()> handler) {
    return on(ViewEventKind::Press, [h = std::move(handler)](const Value&) { h(); });
  }
  Element& on_focus(std::function<void()> handler) {
    return on(ViewEventKind::Focus, [h = std::move(handler)](const Value&) { h(); });
  }
  Element& on_blur(std::function<void()> handler) {
    return on(ViewEventKind::Blur, [h = std::move(handler)](const Value&) { h(); });
  }

  // A role word of the accessibility roles ("button", "checkbox", ...); an
  // unknown word is a programming error and leaves no role.
  Element& role(std::string_view word);
  Element& label(std::string text) { d_->edit_extra().accessibility.label = std::move(text); return *this; }
  Element& hint(std::string text) { d_->edit_extra().accessibility.hint = std::move(text); return *this; }
  Element& checked(CheckState state) { d_->edit_extra().accessibility.checked = state; return *this; }
  Element& expanded(bool e) { d_->edit_extra().accessibility.expanded = e; return *this; }
  Element& selected(bool s) { d_->edit_extra().accessibility.selected = s; return *this; }
  Element& value_text(std::string text) { d_->edit_extra().accessibility.value_text = std::move(text); return *this; }
  Element& placeholder_colour(ThemedColor c) { d_->edit_extra().placeholder_colour = c; return *this; }
  Element& disabled(bool d) { d_->disabled = d; return *this; }
  // None: the pointer passes through the element and everything in it.
  Element& pointer_events(PointerEvents mode) { d_->edit_extra().pointer_events = mode; return *this; }
  Element& ref(ElementRef r) { d_->edit_extra().refs.push_back(std::move(r)); return *this; }

  const ElementData& data() const { return *d_; }
  // For builders that fill the data directly.
  ElementData& edit() { return *d_; }
  ElementKind kind() const { return d_->kind; }
  // True when both are the same description (not merely equal ones).
  bool same(const Element& other) const { return d_ == other.d_; }

 private:
  std::shared_ptr<ElementData> d_;
};

// A plain box (a column unless the styles say otherwise).
Element view(Styles styles = {});
Element row(Styles styles = {});
Element column(Styles styles = {});
// Nothing on screen: a placeholder where a branch has no content.
Element empty();
Element text(std::string content, Styles styles = {});
// Text re-read whenever what the source reads changes.
Element text(std::function<std::string()> source, Styles styles = {});
// An SVG drawing whose source text is derived from the theme (true: dark)
// and derived again when the theme changes.
Element svg(std::function<std::string(bool dark)> source, Styles styles = {});
Element image(ImageSource source, ObjectFit fit = ObjectFit::Contain, Styles styles = {});
// A text input showing `value`; edits arrive as onChangeText with the text
// and the host's change count (read_text_change).
Element text_input(std::string value, Styles styles = {}, TextFieldProps props = {});
Element scroll_view(bool horizontal = false, Styles styles = {});
// A navigation layer over the page (popups, menus); the host closes it on
// back when its options say so and reports that as onRequestClose.
Element layer(LayerOptions options = kDefaultLayerOptions, Styles styles = {});
// A navigation container: its children are navigation screens, stacked in
// child order; the host shows the last one and animates each change of the
// top screen (a push slides the new one in, a removal slides it out). A back
// step of the user (Escape, Alt+Left, the mouse's back button) takes the
// top screen off and then sends onDismiss to it; the page answers by
// removing that screen. `navigation_stack` does both for a list of routes.
Element navigation_container(Styles styles = {});
// A screen of a navigation container; it fills the container.
Element navigation_screen(Styles styles = {});
// A component without inputs: `setup` runs once when it mounts.
Element component(std::string type, ComponentSetup setup);

namespace detail {

template <typename P>
class TypedComponentSpec : public ComponentSpec {
 public:
  using Setup = std::function<RenderFn(Signal<P>)>;
  TypedComponentSpec(std::string type, P props, Setup setup)
      : ComponentSpec(std::move(type)), props_(std::move(props)), setup_(std::move(setup)) {}

  RenderFn mount(std::function<void(const ComponentSpec&)>& feed) const override {
    Signal<P> inputs;
    if constexpr (std::equality_comparable<P>) {
      inputs = create_signal(props_, by_value<P>());
    } else {
      inputs = create_signal(props_);
    }
    feed = [inputs](const ComponentSpec& next) {
      inputs.set(static_cast<const TypedComponentSpec&>(next).props_);
    };
    return setup_(inputs);
  }
  bool same_kind(const ComponentSpec& other) const override {
    return type() == other.type() && dynamic_cast<const TypedComponentSpec*>(&other) != nullptr;
  }

 private:
  P props_;
  Setup setup_;
};

}  // namespace detail

// A component with inputs: `setup` runs once when it mounts and reads the
// inputs through the signal, which each later render of the parent sets
// (notifying only when they differ, where P can be compared).
//
// Long lists: make each row a component whose inputs are the list's signal
// and the row's index (or key), and whose render reads its own entry through
// a memo; the list's own render reads only what decides the set of rows (a
// memo of the keys). A change of one entry then renders one row, and equal
// data renders nothing. A list that builds every row in its own render pays
// for all rows on every change; debug builds say so once in the fault log.
template <typename P>
Element component(std::string type, P props, std::function<RenderFn(Signal<P>)> setup) {
  Element e(ElementKind::Component);
  e.edit().edit_extra().component = std::make_shared<const detail::TypedComponentSpec<P>>(std::move(type), std::move(props),
                                                                            std::move(setup));
  return e;
}

}  // namespace vyx
