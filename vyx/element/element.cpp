/*
 * Builds elements by creating one of the right kind and filling the data behind it. Common content
 * goes straight into that data, while rarer content goes into the extras, which are allocated on
 * first use. Nothing is rendered here: text sources, drawing sources and component setups are only
 * stored, to be called later.
 */
#include "vyx/element/element.hpp"

#include <algorithm>

namespace vyx {

Element& Element::on(ViewEventKind kind, EventHandler handler) {
  auto& list = d_->handlers;
  // Holds at most one handler per event kind: a second on_press replaces the first instead of
  // running beside it.
  auto it = std::find_if(list.begin(), list.end(), [kind](const auto& h) { return h.first == kind; });
  if (it != list.end()) {
    it->second = std::move(handler);
  } else {
    list.emplace_back(kind, std::move(handler));
  }
  return *this;
}

Element& Element::role(std::string_view word) {
  d_->edit_extra().accessibility.role = accessibility_role(word);
  return *this;
}

Element view(Styles styles) {
  Element e(ElementKind::View);
  e.style(std::move(styles));
  return e;
}

// row() is applied on top of the styles passed in, before they move on to view().
Element row(Styles styles) { return view(std::move(styles.row())); }
Element column(Styles styles) { return view(std::move(styles.column())); }
Element empty() { return Element(ElementKind::Empty); }

Element text(std::string content, Styles styles) {
  Element e(ElementKind::Text);
  e.style(std::move(styles));
  // Fixed text lives in the element's own data, so a plain text needs no extras; the overload with
  // a source does allocate them.
  e.edit().text = std::move(content);
  return e;
}

Element text(std::function<std::string()> source, Styles styles) {
  Element e(ElementKind::Text);
  e.style(std::move(styles));
  e.edit().edit_extra().text_source = std::move(source);
  return e;
}

Element svg(std::function<std::string(bool dark)> source, Styles styles) {
  Element e(ElementKind::Svg);
  e.style(std::move(styles));
  e.edit().edit_extra().svg_source = std::move(source);
  return e;
}

Element image(ImageSource source, ObjectFit fit, Styles styles) {
  Element e(ElementKind::Image);
  e.style(std::move(styles));
  auto& d = e.edit();
  // The first edit_extra() call allocates the extras and the next returns the same object, so both
  // writes land together.
  d.edit_extra().image = std::move(source);
  d.edit_extra().fit = fit;
  return e;
}

Element text_input(std::string value, Styles styles, TextFieldProps props) {
  Element e(ElementKind::TextInput);
  e.style(std::move(styles));
  // The field's value shares the `text` member with text elements; only the props go into the
  // extras.
  e.edit().text = std::move(value);
  e.edit().edit_extra().input = std::move(props);
  return e;
}

Element scroll_view(bool horizontal, Styles styles) {
  Element e(ElementKind::Scroll);
  // Must come before the styles are moved into the element, since a later change to the local copy
  // would not reach it.
  if (horizontal) styles.row();
  e.style(std::move(styles));
  e.edit().horizontal = horizontal;
  return e;
}

Element layer(LayerOptions options, Styles styles) {
  Element e(ElementKind::Layer);
  e.style(std::move(styles));
  e.edit().edit_extra().layer_options = options;
  return e;
}

Element navigation_container(Styles styles) {
  Element e(ElementKind::NavContainer);
  e.style(std::move(styles));
  return e;
}

Element navigation_screen(Styles styles) {
  Element e(ElementKind::NavScreen);
  e.style(std::move(styles));
  return e;
}

namespace {

// The spec of a component without inputs. Its setup takes no arguments, so a later spec of the
// same type has nothing to pass to a mounted one.
class PlainComponentSpec : public ComponentSpec {
 public:
  PlainComponentSpec(std::string type, ComponentSetup setup)
      : ComponentSpec(std::move(type)), setup_(std::move(setup)) {}
  RenderFn mount(std::function<void(const ComponentSpec&)>& feed) const override {
    // Clears whatever the caller's variable held: there is no function to feed later inputs to.
    feed = nullptr;
    return setup_();
  }
  bool same_kind(const ComponentSpec& other) const override {
    // The type name alone is not enough, because a component with inputs may use the same name;
    // the cast tells the two apart. The setups themselves are not compared.
    return type() == other.type() && dynamic_cast<const PlainComponentSpec*>(&other) != nullptr;
  }

 private:
  ComponentSetup setup_;
};

}  // namespace

Element component(std::string type, ComponentSetup setup) {
  Element e(ElementKind::Component);
  // The spec is const and shared, so copies of the element point to the same one. The setup runs
  // when the spec is mounted, not here.
  e.edit().edit_extra().component = std::make_shared<const PlainComponentSpec>(std::move(type), std::move(setup));
  return e;
}

}  // namespace vyx
