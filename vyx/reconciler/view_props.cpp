// What an element says about its view, sent when it differs from what the
// view last had: layout style, resolved style, input field, image, layer
// options, event mask and handlers, accessibility props, references and
// reactive values.
#include <algorithm>

#include "vyx/protocol/data_uri.hpp"
#include "vyx/reconciler/mounted.hpp"

namespace vyx {

namespace {

// The host routes a press on any descendant to a view that allows it; a
// view with press handlers allows it, so a press on a button's label or a
// row's icon reaches the button or the row. A disabled view takes no
// presses (its mask leaves them out).
bool element_takes_presses(const ElementData& d, bool disabled) {
  for (const auto& [kind, handler] : d.handlers) {
    switch (kind) {
      case ViewEventKind::PressIn:
      case ViewEventKind::PressOut: return true;
      case ViewEventKind::Press:
      case ViewEventKind::LongPress:
        if (!disabled) return true;
        break;
      default: break;
    }
  }
  return false;
}

std::shared_ptr<const std::string> shared_text(const std::optional<std::string>& s) {
  return s ? std::make_shared<const std::string>(*s) : nullptr;
}

bool holds_focus_ref(const ElementExtras& x) {
  return std::any_of(x.refs.begin(), x.refs.end(), [](const ElementRef& r) { return r.focus_target(); });
}

}  // namespace

void Reconciler::apply_common(Mounted& m, const Element& element, bool fresh) {
  const ElementData& d = element.data();
  // Most re-rendered elements keep their styles: skip resolving them again.
  bool pressable = element_takes_presses(d, d.disabled);
  bool same_styles = !fresh && m.disabled == d.disabled && m.pressable == pressable &&
                     m.element.data().styles == d.styles;
  m.pressable = pressable;
  const Element previous = std::exchange(m.element, element);
  // A new view has nothing on the host to compare with.
  static const ElementData kNoElement;
  const ElementData& before = fresh ? kNoElement : previous.data();
  update_layout_style(m, d);
  m.disabled = d.disabled;
  // A reactive overlay stays until its new effect replaces it, so the view
  // never shows a style without it in between.
  if (!d.extra().reactive_decoration && m.extra) {
    m.extra.reset();
    same_styles = false;
  }
  if (!same_styles) restyle(m);
  update_kind_content(m, d, fresh, same_styles);
  update_handlers(m, element);
  update_props(m, before, d);
  attach_refs(m, element);
  start_reactive(m, element);
}

// The layout node follows the element's layout styles and kind.
void Reconciler::update_layout_style(Mounted& m, const ElementData& d) {
  bool scrolls = m.kind == ElementKind::Scroll;
  LayoutStyle layout_style = d.styles.layout();
  if (m.kind == ElementKind::NavScreen) {
    // Every screen covers its container; the host shows one at a time.
    layout_style.position = PositionType::Absolute;
    layout_style.left = layout_style.top = layout_style.right = layout_style.bottom = 0.0f;
  }
  // Text that neither wraps nor is cut cannot be narrower than it is.
  const bool keeps_width = m.kind == ElementKind::Text && !d.styles.text().wrap && d.styles.text().max_lines == 0;
  if (!(m.layout.style == layout_style) || m.layout.scrolls != scrolls ||
      m.layout.scrolls_horizontally != d.horizontal || m.layout.content_keeps_width != keeps_width) {
    m.layout.style = layout_style;
    m.layout.content_keeps_width = keeps_width;
    m.layout.scrolls = scrolls;
    m.layout.scrolls_horizontally = d.horizontal;
    relayout(m);
  }
}

// What only some kinds of view carry: text, field value, image, scroll axes
// and layer options.
void Reconciler::update_kind_content(Mounted& m, const ElementData& d, bool fresh, bool same_styles) {
  if (m.kind == ElementKind::Text) {
    if (fresh) {
      Mounted* self = &m;
      m.layout.measure = [this, self](std::optional<float> w) { return measure_text(*self, w); };
    }
    if (!d.extra().text_source && (fresh || d.text != m.text)) set_text(m, d.text, fresh);
  }
  if (m.kind == ElementKind::TextInput) {
    if (same_styles) update_input_props(m);  // else restyle did
    if (fresh || d.text != m.input->value) {
      m.input->value = d.text;
      // The host drops a value older than the user's latest change; this
      // one answers the latest change the engine has seen.
      ctx_.emit(op::SetTextInputValue{d.text, m.id, m.input->count});
    }
  }
  if (m.kind == ElementKind::Image && (fresh || d.extra().image != m.media->image)) {
    m.media->image = d.extra().image;
    ctx_.emit(op::SetImage{ImageProps{}, d.extra().image, m.id, static_cast<uint32_t>(d.extra().fit)});
  }
  if (m.kind == ElementKind::Scroll && fresh) {
    ctx_.emit(op::SetScrollAxes{m.id, static_cast<uint8_t>(d.horizontal ? 1 : 0), 1, 0, 0});
  }
  if (m.kind == ElementKind::Layer && (fresh || d.extra().layer_options != m.element_layer_options)) {
    m.element_layer_options = d.extra().layer_options;
    ctx_.emit(op::ConfigureNavigationLayer{d.extra().layer_options, m.id});
  }
}

void Reconciler::restyle(Mounted& m) {
  const Styles& styles = m.element.data().styles;
  bool dark = dark_.get_untracked();
  const Decoration* extra = m.extra.get();
  Style next = resolve_style(styles, m.interaction, m.disabled, dark, extra);
  const TriState press = m.pressable ? TriState::On : TriState::Unset;
  next.press = press;
  uint16_t tracked = next.style_flags & (kStyleFlagPressed | kStyleFlagHovered);
  static_assert(kStyleFlagPressed == kInteractionPressed && kStyleFlagHovered == kInteractionHovered);
  if (tracked != m.tracked) {
    // The host stops tracking what no style shows, and forgets that state.
    m.tracked = tracked;
    ctx_.emit(op::SetInteractionFlags{m.id, tracked});
    uint32_t masked = m.interaction & (tracked | kInteractionFocused);
    if (masked != m.interaction) {
      m.interaction = masked;
      next = resolve_style(styles, m.interaction, m.disabled, dark, extra);
      next.press = press;
    }
  }
  // A new view has the default style on the host already.
  static const Style kHostDefault{};
  if (!(next == (m.style ? *m.style : kHostDefault))) {
    m.style = shared_style(std::move(next));
    ctx_.emit(op::SetStyle{m.style, m.id});
  }
  if (m.kind == ElementKind::Text && m.content) set_text(m, m.text, false);
  if (m.kind == ElementKind::TextInput) update_input_props(m);
}

std::shared_ptr<const Style> Reconciler::shared_style(Style&& style) {
  // The views of a list resolve to a few styles over and over: equal
  // records are shared, here and on the host.
  for (const auto& kept : recent_styles_) {
    if (kept && *kept == style) return kept;
  }
  auto made = std::make_shared<const Style>(std::move(style));
  recent_styles_[next_recent_style_++ % recent_styles_.size()] = made;
  return made;
}

void Reconciler::update_input_props(Mounted& m) {
  const Styles& styles = m.element.data().styles;
  Decoration d = effective_decoration(styles, m.interaction, m.disabled, m.extra.get());
  TextFieldProps props = m.element.data().extra().input;
  props.text_style = resolve_text_run(styles, d, dark_.get_untracked(), 0);
  props.text_color = props.text_style.color;
  if (const std::optional<ThemedColor>& themed = m.element.data().extra().placeholder_colour) {
    props.placeholder_color = themed->resolve(dark_.get_untracked()).rgba;
  }
  if (!props.text_align) props.text_align = styles.text().alignment;
  if (m.disabled) props.editable = false;
  if (m.input->props && *m.input->props == props) return;
  m.input->props = std::make_shared<const TextFieldProps>(std::move(props));
  ctx_.emit(op::SetTextInputProps{m.input->props, m.id});
}

void Reconciler::update_handlers(Mounted& m, const Element& element) {
  // The handlers stay in the element; the view's mask says which of them
  // the host may send.
  EventMask mask;
  for (const auto& [kind, handler] : element.data().handlers) {
    // A disabled element takes no presses.
    if (m.disabled && (kind == ViewEventKind::Press || kind == ViewEventKind::LongPress)) continue;
    mask.set(kind);
  }
  if (m.kind == ElementKind::TextInput) mask.set(ViewEventKind::ChangeText);
  Mounted* self = &m;
  EventMask missing{mask.low & ~m.registered.low, mask.high & ~m.registered.high};
  for (uint32_t k = 0; (missing.low | missing.high) != 0 && k < kViewEventKindCount; ++k) {
    if (!missing.has(k)) continue;
    missing.set(k, false);
    m.registered.set(k);
    scope_of(m).run([&] {
      ctx_.on_event(m.id, static_cast<ViewEventKind>(k), [self, k](const Value& value) {
        if (!self->mask.has(k)) return;
        if (k == static_cast<uint32_t>(ViewEventKind::ChangeText) && self->kind == ElementKind::TextInput) {
          if (auto change = read_text_change(value)) {
            self->input->value = change->text;
            self->input->count = std::max(self->input->count, change->event_count);
          }
        }
        // Held: the handler may re-render and replace the element.
        Element current = self->element;
        for (const auto& [kind, handler] : current.data().handlers) {
          if (static_cast<uint32_t>(kind) == k) {
            handler(value);
            return;
          }
        }
      });
    });
  }
  // A new view listens to nothing on the host until told.
  if (!(mask == m.mask)) {
    m.mask = mask;
    ctx_.emit(op::SetEventMask{mask, m.id});
  }
}

void Reconciler::update_props(Mounted& m, const ElementData& before, const ElementData& d) {
  // Against what the view's last element carried (nothing for a new view).
  const ElementExtras& was = before.extra();
  const ElementExtras& x = d.extra();
  if (x.accessibility == was.accessibility && x.id == was.id && d.disabled == before.disabled &&
      x.pointer_events == was.pointer_events && holds_focus_ref(x) == holds_focus_ref(was)) {
    return;
  }
  auto props = std::make_shared<ViewProps>();
  props->label = shared_text(x.accessibility.label);
  props->hint = shared_text(x.accessibility.hint);
  props->role = x.accessibility.role.value_or(0);
  props->checked = x.accessibility.checked;
  props->expanded = x.accessibility.expanded;
  props->selected = x.accessibility.selected;
  props->hidden = x.accessibility.hidden;
  if (x.accessibility.value_text) props->value = AccessibilityValue{.text = shared_text(x.accessibility.value_text)};
  props->focusable = holds_focus_ref(x);
  props->disabled = d.disabled;
  props->identifier = shared_text(x.id);
  props->pointer_events = x.pointer_events;
  ctx_.emit(op::SetViewProps{props, m.id});
}

void Reconciler::attach_refs(Mounted& m, const Element& element) {
  for (auto& slot : m.refs) {
    if (slot->node == m.id) slot->detach();
  }
  m.refs.clear();
  for (const ElementRef& r : element.data().extra().refs) {
    r.slot()->node = m.id;
    r.slot()->reconciler = this;
    m.refs.push_back(r.slot());
  }
}

void Reconciler::start_reactive(Mounted& m, const Element& element) {
  const ElementExtras& x = element.data().extra();
  if (m.reactive.is_alive()) m.reactive.dispose();
  if (!x.text_source && !x.svg_source && !x.reactive_decoration) return;
  Mounted* self = &m;
  scope_of(m).run([&] { m.reactive = create_scope(); });
  m.reactive.run([&] {
    if (x.reactive_decoration) {
      create_effect([this, self, f = x.reactive_decoration] {
        Decoration extra = f();
        untrack([&] {
          self->extra = std::make_unique<Decoration>(std::move(extra));
          restyle(*self);
        });
      });
    }
    if (x.text_source) {
      create_effect([this, self, f = x.text_source, first = true]() mutable {
        std::string next = f();
        untrack([&] { set_text(*self, std::move(next), first); });
        first = false;
      });
    }
    if (x.svg_source) {
      create_effect([this, self, f = x.svg_source] {
        std::string next = f(dark_.get());
        untrack([&] {
          if (next == self->media->svg_text && !self->media->svg_text.empty()) return;
          self->media->svg_text = next;
          ImageSource source;
          source.uri = std::make_shared<const std::string>(svg_data_uri(next));
          ctx_.emit(op::SetImage{ImageProps{}, source, self->id, static_cast<uint32_t>(ObjectFit::Contain)});
        });
      });
    }
  });
}

}  // namespace vyx
