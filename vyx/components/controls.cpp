/*
 * Builds the stock controls as element trees styled from the theme in force where they are called.
 * The button, checkbox and switch are plain functions, so the theme, and the signal the latter two
 * show, are read in whatever render calls them. The text field is a component of its own because
 * it keeps a focus signal between renders. State goes round in a circle: an event handler writes a
 * signal, the tracked read of that signal reruns the render, and the new tree shows the value.
 */
#include "vyx/components/controls.hpp"

namespace vyx {

namespace {

Styles label_style(const ControlTheme& theme, float size, uint16_t weight, ThemedColor colour) {
  return Styles().font_family(theme.font_family).font_size(size).font_weight(weight).color(colour);
}

// The check mark of a checked box, drawn in the theme's colour.
std::string check_svg(Color colour) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='12' height='12' viewBox='0 0 24 24' fill='none' "
         "stroke='" + colour.css() + "' stroke-width='3' stroke-linecap='round' stroke-linejoin='round'>"
         "<path d='m5 12.5 4.5 4.5L19 7.5'/></svg>";
}

}  // namespace

Element button(ButtonProps props) {
  ControlTheme theme = control_theme();
  // This one colour drives the label, background, border, hover and press looks, so a custom
  // colour needs no matching shades: the tints are the same colour at alpha 0.14, 0.32 and 0.24.
  ThemedColor colour = props.colour.value_or(theme.accent);
  Element content = row(Styles().items_center().gap(6));
  if (props.icon) content.child(*props.icon);
  content.child(text(props.label, label_style(theme, props.font_size, 600, colour)));
  Styles box;
  box.row()
      .items_center()
      .justify_center()
      .no_shrink()
      .min_height(props.min_height)
      .padding_horizontal(props.padding_horizontal)
      .corner_radius(7)
      .background(colour.scaled_alpha(0.14f))
      .border(1, colour.scaled_alpha(0.32f))
      .hovered(Decoration().border(colour))
      .pressed(Decoration().background_color(colour.scaled_alpha(0.24f)))
      .disabled(Decoration().alpha(0.45f));
  std::string label = props.label;
  // The reason goes only into the accessible label, not the drawn text: "Join" with the reason "No
  // network" reads "Join. No network".
  if (props.disabled && props.disabled_reason) label += ". " + *props.disabled_reason;
  Element e = view(std::move(box)).role("button").label(std::move(label)).disabled(props.disabled).ref(props.ref);
  // An empty function is not attached, so a button without a handler never calls one.
  if (props.on_press) e.on_press(props.on_press);
  e.child(std::move(content));
  return e;
}

Element checkbox(Signal<bool> checked, std::string label, bool disabled) {
  ControlTheme theme = control_theme();
  // A tracked read: the render that calls this function reruns when the signal flips, which is
  // what redraws the box.
  bool on = checked.get();
  Styles mark;
  mark.size(16, 16).no_shrink().corner_radius(4).items_center().justify_center();
  if (on) {
    mark.background(theme.accent).border(1, theme.accent);
  } else {
    mark.background(theme.field).border(1, theme.border);
  }
  Element box = view(std::move(mark));
  if (on) {
    // The colour is resolved inside the callback, for the light or dark look it is asked for. The
    // mark takes the field colour, so it stands out against the accent behind it.
    box.child(svg([theme](bool dark) { return check_svg(theme.field.resolve(dark)); }, Styles().size(12, 12)));
  }
  return row(Styles().items_center().gap(8).disabled(Decoration().alpha(0.45f)))
      .role("checkbox")
      .label(label)
      .checked(on ? CheckState::True : CheckState::False)
      .disabled(disabled)
      .on_press([checked] { checked.set(!checked.get_untracked()); })
      .child(std::move(box))
      .child(text(label, label_style(theme, theme.font_size, 400, theme.text)));
}

Element toggle_switch(Signal<bool> on_signal, std::string label, bool disabled) {
  ControlTheme theme = control_theme();
  bool on = on_signal.get();
  // The thumb's left edge is at 2 when off and at 34 - 16 - 2 = 16 when on, leaving the same inset
  // on both sides. The height fits likewise: 2 + 16 + 2 = 20.
  constexpr float kTrackWidth = 34, kTrackHeight = 20, kThumb = 16, kInset = 2;
  Element thumb = view(Styles()
                           .absolute()
                           .top(kInset)
                           .left(on ? kTrackWidth - kThumb - kInset : kInset)
                           .size(kThumb, kThumb)
                           .corner_radius(kThumb / 2)
                           .background(Color::rgb(255, 255, 255)));
  Element track = view(Styles()
                           .size(kTrackWidth, kTrackHeight)
                           .no_shrink()
                           .corner_radius(kTrackHeight / 2)
                           .background(on ? theme.accent : theme.border))
                      .child(std::move(thumb));
  return row(Styles().items_center().gap(8).disabled(Decoration().alpha(0.45f)))
      .role("switch")
      .label(label)
      .checked(on ? CheckState::True : CheckState::False)
      .disabled(disabled)
      .on_press([on_signal] { on_signal.set(!on_signal.get_untracked()); })
      .child(std::move(track))
      .child(text(label, label_style(theme, theme.font_size, 400, theme.text)));
}

namespace {

// Bundles both arguments of text_field, since a component takes a single inputs value.
struct TextFieldInputs {
  Signal<std::string> value;
  TextFieldOptions options;
};

}  // namespace

Element text_field(Signal<std::string> value, TextFieldOptions options) {
  TextFieldInputs inputs{value, std::move(options)};
  return component<TextFieldInputs>("TextField", std::move(inputs), [](Signal<TextFieldInputs> inputs) -> RenderFn {
    // The input takes the focus; the box around it shows it.
    Signal<bool> focused = create_signal(false, by_value<bool>());
    // Read once at setup and captured, so reruns of the render below reuse this copy of the theme.
    ControlTheme theme = control_theme();
    return [inputs, focused, theme]() -> Element {
      TextFieldInputs in = inputs.get();
      const TextFieldOptions& o = in.options;
      Signal<std::string> value = in.value;
      Styles box;
      box.min_height(28)
          .padding(4, 8)
          .corner_radius(6)
          .background(theme.field)
          .border(1, focused.get() ? theme.accent : theme.border);
      // A width of zero or less sets nothing, leaving the size to the layout.
      if (o.width > 0) box.width(o.width);
      TextFieldProps props;
      props.placeholder = o.placeholder;
      props.placeholder_color = theme.text_secondary.light.rgba;
      props.secure = o.secure;
      props.multiline = o.multiline;
      props.max_length = o.max_length;
      // The tracked read passes on writes made elsewhere, such as a page clearing the field after
      // a submit.
      Element input = text_input(value.get(), label_style(theme, theme.font_size, 400, theme.text).grow(), props)
                          .ref(o.ref)
                          .label(o.placeholder)
                          .on(ViewEventKind::ChangeText, [value](const Value& v) {
                            // An event that holds no readable text change is ignored, so the
                            // signal keeps its last text.
                            if (auto change = read_text_change(v)) value.set(change->text);
                          })
                          .on_focus([focused, f = o.on_focus] {
                            focused.set(true);
                            if (f) f();
                          })
                          .on_blur([focused, f = o.on_blur] {
                            focused.set(false);
                            if (f) f();
                          });
      if (o.on_submit) {
        // The text carried by the submit event wins over the signal; the signal is the fallback
        // when the event has none.
        input.on(ViewEventKind::SubmitEditing, [value, f = o.on_submit](const Value& v) {
          auto change = read_text_change(v);
          f(change ? change->text : value.get_untracked());
        });
      }
      return view(std::move(box)).child(std::move(input));
    };
  });
}

// Clipping is added on top of the caller's styles, so the content is cut at the container's edge
// whatever they say.
Element scroll_area(std::vector<Element> content, ElementRef ref, bool horizontal, Styles styles) {
  return scroll_view(horizontal, std::move(styles.clip())).ref(std::move(ref)).children(std::move(content));
}

}  // namespace vyx
