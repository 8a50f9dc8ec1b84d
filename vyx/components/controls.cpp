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
  if (props.disabled && props.disabled_reason) label += ". " + *props.disabled_reason;
  Element e = view(std::move(box)).role("button").label(std::move(label)).disabled(props.disabled).ref(props.ref);
  if (props.on_press) e.on_press(props.on_press);
  e.child(std::move(content));
  return e;
}

Element checkbox(Signal<bool> checked, std::string label, bool disabled) {
  ControlTheme theme = control_theme();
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

Element text_field(Signal<std::string> value, TextFieldOptions options) {
  ControlTheme theme = control_theme();
  std::string current = value.get();
  Styles box;
  box.min_height(28).padding(4, 8).corner_radius(6).background(theme.field).border(1, theme.border)
      .focused(Decoration().border(theme.accent));
  if (options.width > 0) box.width(options.width);
  Element input = text_input(current, label_style(theme, theme.font_size, 400, theme.text))
                      .ref(options.ref)
                      .label(options.placeholder)
                      .on(ViewEventKind::ChangeText, [value](const Value& v) {
                        if (const std::string* t = v.as_text()) value.set(*t);
                      });
  if (options.on_submit) {
    input.on(ViewEventKind::SubmitEditing, [value, f = options.on_submit](const Value&) { f(value.get_untracked()); });
  }
  if (options.on_focus) input.on_focus(options.on_focus);
  if (options.on_blur) input.on_blur(options.on_blur);
  Element field = view(std::move(box)).child(std::move(input));
  if (current.empty() && !options.placeholder.empty()) {
    field.child(text(options.placeholder, label_style(theme, theme.font_size, 400, theme.text_secondary)
                                              .absolute()
                                              .left(9)
                                              .top(5)));
  }
  return field;
}

Element scroll_area(std::vector<Element> content, ElementRef ref, bool horizontal, Styles styles) {
  return scroll_view(horizontal, std::move(styles.clip())).ref(std::move(ref)).children(std::move(content));
}

}  // namespace vyx
