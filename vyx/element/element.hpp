#pragma once
// Elements: the description of a piece of user interface that the reconciler
// turns into host views. Builders return an element whose fluent setters
// add a key, an id, handlers, accessibility props, references and children.
// Copies share their data, so passing elements around is cheap.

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
#include "vyx/protocol/view.hpp"
#include "vyx/protocol/view_event.hpp"
#include "vyx/style/style.hpp"

namespace vyx {

enum class ElementKind : uint8_t { View, Text, Image, Svg, TextInput, Scroll, Layer, Component, Empty };

class Element;
using RenderFn = std::function<Element()>;
// A component's setup runs once when it mounts (its signals live as long as
// the component) and returns the render function, re-run when what it read
// changes. A later render of the parent keeps a component of the same setup
// code at the same place (its state too) and does not run the new setup, so
// values that change reach a component through signals, or through a new key.
using ComponentSetup = std::function<RenderFn()>;

// The accessibility props an element may carry.
struct Accessibility {
  std::optional<uint8_t> role;
  std::optional<std::string> label;
  std::optional<std::string> hint;
  std::optional<CheckState> checked;
  std::optional<bool> expanded;
  bool selected = false;
  bool hidden = false;
  friend bool operator==(const Accessibility&, const Accessibility&) = default;
};

// SVG drawings travel to the host as image data holding their source text.
struct SvgImageData : ImageData {
  explicit SvgImageData(std::string text) : source(std::move(text)) {}
  std::string source;
};

struct ElementData {
  ElementKind kind = ElementKind::View;
  std::optional<std::string> key;
  std::optional<std::string> id;
  Styles styles;
  std::function<Decoration()> reactive_decoration;
  std::string text;
  std::function<std::string()> text_source;
  std::function<std::string(bool dark)> svg_source;
  std::optional<ImageSource> image;
  ObjectFit fit = ObjectFit::Contain;
  bool horizontal = false;
  LayerOptions layer_options = kDefaultLayerOptions;
  std::vector<std::pair<ViewEventKind, EventHandler>> handlers;
  Accessibility accessibility;
  bool disabled = false;
  std::vector<ElementRef> refs;
  ComponentSetup setup;
  std::vector<Element> children;
};

class Element {
 public:
  explicit Element(ElementKind kind) : d_(std::make_shared<ElementData>()) { d_->kind = kind; }

  // Identity among siblings: keyed children keep their views when reordered.
  Element& key(std::string k) { d_->key = std::move(k); return *this; }
  // The element's identifier, visible to the host and to tests.
  Element& id(std::string i) { d_->id = std::move(i); return *this; }
  Element& style(Styles s) { d_->styles = std::move(s); return *this; }
  Styles& styles() { return d_->styles; }
  // A style overlay re-read whenever what it reads changes.
  Element& reactive_style(std::function<Decoration()> f) { d_->reactive_decoration = std::move(f); return *this; }

  Element& child(Element e) { d_->children.push_back(std::move(e)); return *this; }
  Element& children(std::vector<Element> list) {
    for (Element& e : list) d_->children.push_back(std::move(e));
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
  Element& label(std::string text) { d_->accessibility.label = std::move(text); return *this; }
  Element& hint(std::string text) { d_->accessibility.hint = std::move(text); return *this; }
  Element& checked(CheckState state) { d_->accessibility.checked = state; return *this; }
  Element& expanded(bool e) { d_->accessibility.expanded = e; return *this; }
  Element& selected(bool s) { d_->accessibility.selected = s; return *this; }
  Element& disabled(bool d) { d_->disabled = d; return *this; }
  Element& ref(ElementRef r) { d_->refs.push_back(std::move(r)); return *this; }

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
// A single-line text input showing `value`; edits arrive as onChangeText.
Element text_input(std::string value, Styles styles = {});
Element scroll_view(bool horizontal = false, Styles styles = {});
// A navigation layer over the page (popups, menus); the host closes it on
// back when its options say so and reports that as onRequestClose.
Element layer(LayerOptions options = kDefaultLayerOptions, Styles styles = {});
Element component(ComponentSetup setup);

}  // namespace vyx
