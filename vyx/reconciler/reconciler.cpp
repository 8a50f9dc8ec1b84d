#include "vyx/reconciler/reconciler.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "vyx/protocol/data_uri.hpp"
#include "vyx/reactive/fault.hpp"

namespace vyx {

namespace {

thread_local Reconciler* current_reconciler = nullptr;

ViewKind view_kind_of(ElementKind kind) {
  switch (kind) {
    case ElementKind::Text: return ViewKind::Text;
    case ElementKind::Image:
    case ElementKind::Svg: return ViewKind::Image;
    case ElementKind::TextInput: return ViewKind::TextInput;
    case ElementKind::Scroll: return ViewKind::ScrollContainer;
    case ElementKind::Layer: return ViewKind::NavigationLayer;
    case ElementKind::NavContainer: return ViewKind::NavigationContainer;
    case ElementKind::NavScreen: return ViewKind::NavigationScreen;
    default: return ViewKind::Plain;
  }
}

uint32_t utf16_length(const std::string& s) {
  uint32_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) == 0x80) continue;
    n += c >= 0xf0 ? 2 : 1;
  }
  return n;
}

float estimated_text_width(const TextStyle& style, const std::string& text) {
  return static_cast<float>(utf16_length(text)) * style.font_size * 0.55f;
}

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

// A component stays mounted (with its state) only for the same type.
bool same_component(const Element& a, const Element& b) {
  const auto& x = a.data().extra().component;
  const auto& y = b.data().extra().component;
  return x && y && x->same_kind(*y);
}

// Equal except for colours: no new measurement is needed.
bool same_geometry(const TextContent& a, const TextContent& b) {
  if (a.text != b.text || a.runs.size() != b.runs.size()) return false;
  TextContent x = a;
  TextContent y = b;
  for (auto* c : {&x, &y}) {
    for (TextStyleRun& run : c->runs) {
      run.color = 0;
      run.decoration_color = 0;
    }
    c->selection_color.reset();
    if (c->shadow) c->shadow->color = 0;
  }
  return x == y;
}

std::string key_of(const Element& e, std::size_t index) {
  if (e.data().key) return "k" + *e.data().key;
  return "#" + std::to_string(index);
}

// key_of(e, index) == stored, without building the key.
bool key_matches(const std::string& stored, const Element& e, std::size_t index) {
  if (stored.empty()) return false;
  if (e.data().key) {
    const std::string& key = *e.data().key;
    return stored[0] == 'k' && stored.size() == key.size() + 1 && stored.compare(1, key.size(), key) == 0;
  }
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  std::string_view number(digits, static_cast<std::size_t>(end - digits));
  return stored[0] == '#' && std::string_view(stored).substr(1) == number;
}

std::shared_ptr<const std::string> shared_text(const std::optional<std::string>& s) {
  return s ? std::make_shared<const std::string>(*s) : nullptr;
}

bool holds_focus_ref(const ElementExtras& x) {
  return std::any_of(x.refs.begin(), x.refs.end(), [](const ElementRef& r) { return r.focus_target(); });
}

// Positions (into `seq`) of a longest strictly increasing subsequence,
// ignoring negative entries: the children that can stay where they are.
std::vector<bool> stable_positions(const std::vector<int>& seq) {
  std::vector<int> tails;  // index into seq
  std::vector<int> prev(seq.size(), -1);
  for (int i = 0; i < static_cast<int>(seq.size()); ++i) {
    if (seq[i] < 0) continue;
    auto it = std::lower_bound(tails.begin(), tails.end(), seq[i],
                               [&](int idx, int value) { return seq[idx] < value; });
    if (it != tails.begin()) prev[i] = *(it - 1);
    if (it == tails.end()) {
      tails.push_back(i);
    } else {
      *it = i;
    }
  }
  std::vector<bool> keep(seq.size(), false);
  for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = prev[i]) keep[i] = true;
  return keep;
}

}  // namespace

struct Reconciler::Mounted {
  ElementKind kind = ElementKind::View;
  Element element{ElementKind::Empty};
  std::string key;
  uint32_t id = 0;  // host view; 0 for components and empty elements
  Mounted* parent = nullptr;
  std::vector<std::unique_ptr<Mounted>> children;
  Scope scope;
  Scope reactive;
  bool fresh = false;

  LayoutNode layout;
  uint32_t interaction = 0;
  bool disabled = false;
  bool pressable = false;  // the host routes descendants' presses here
  std::unique_ptr<Decoration> extra;  // the reactive style overlay
  std::shared_ptr<const Style> style;  // as last sent
  std::string text;
  std::shared_ptr<const TextContent> content;
  std::unique_ptr<MeasuredText> measured;
  // Sizes measured per width, kept until the text or its geometry changes.
  std::vector<std::pair<std::optional<float>, TextSize>> text_sizes;
  std::shared_ptr<const PositionedText> positioned;
  float positioned_width = -1;
  TextOrigin text_origin;
  bool text_pending = false;  // a SetText is due
  uint16_t tracked = 0;       // interaction flags the host was told to track
  EventMask mask;
  EventMask registered;  // kinds with an engine handler in place
  LayerOptions element_layer_options{};
  std::vector<std::shared_ptr<RefSlot>> refs;
  std::vector<uint32_t> sent_children;
  Rect sent_frame;
  bool frame_sent = false;
  TextSize sent_content{-1, -1};
  std::optional<Rect> sent_bounds;

  // What only some kinds keep: made when such an element mounts, so the
  // views of a long list stay small.
  struct ComponentPart {
    RenderFn render;
    std::shared_ptr<const ComponentSpec> spec;
    std::function<void(const ComponentSpec&)> feed;
  };
  struct InputPart {
    std::string value;
    uint32_t count = 0;  // the host's latest count of user changes
    std::shared_ptr<const TextFieldProps> props;
    std::optional<Rect> sent_field_frame;  // the field's place inside its view
  };
  struct ImagePart {
    std::string svg_text;
    std::optional<ImageSource> image;
  };
  std::unique_ptr<ComponentPart> component;
  std::unique_ptr<InputPart> input;
  std::unique_ptr<ImagePart> media;
};

Reconciler* Reconciler::current() { return current_reconciler; }

Reconciler::Reconciler(EngineContext& ctx, Element root) : ctx_(ctx) {
  ctx.assert_engine_thread();
  previous_current_ = current_reconciler;
  current_reconciler = this;
  scope_ = create_scope();
  root_ = std::make_unique<Mounted>();
  root_->id = 1;
  root_->fresh = true;
  scope_.run([&] {
    root_->scope = create_scope();
    dark_ = create_memo([&ctx] { return ctx.display().with([](const DisplayInfo& d) { return d.dark; }); });
    auto size = create_memo([&ctx] {
      return ctx.display().with([](const DisplayInfo& d) { return std::pair(d.root_width, d.root_height); });
    });
    create_effect([this, size] {
      size.get();
      layout_dirty_ = true;
    });
    create_effect([this, first = true]() mutable {
      dark_.get();
      if (first) {
        first = false;
        return;
      }
      untrack([&] {
        for (auto& [id, m] : views_) restyle(*m);
      });
    });
    ctx.on_message([this](const EngineMessage& message) {
      if (const auto* state = message.get<msg::InteractionState>()) {
        auto it = views_.find(state->node);
        if (it == views_.end()) return;
        Mounted& m = *it->second;
        // As the host does: pressed and hovered count only for a view that
        // styles them; focus always counts.
        uint32_t allowed = m.tracked | kInteractionFocused;
        uint32_t next = (m.interaction & ~allowed) | (state->state & allowed);
        if (next == m.interaction) return;
        m.interaction = next;
        restyle(m);
      } else if (const auto* offset = message.get<msg::ScrollOffset>()) {
        auto it = views_.find(offset->node);
        if (it == views_.end() || it->second->kind != ElementKind::Scroll) return;
        ScrollState& s = scroll_offsets_[offset->node];
        s.offset_x = offset->x;
        s.offset_y = offset->y;
        mark_changed(*it->second);
      }
    });
    ctx.on_flush([this] { before_flush(); },
                 [this] { return layout_dirty_ || !measures_.empty() || !changed_parents_.empty() || !text_pending_.empty(); });
  });
  untrack([&] {
    root_->children.push_back(mount(root, root_.get()));
    sync_host_children(*root_);
  });
  root_->fresh = false;
}

Reconciler::~Reconciler() {
  if (root_ && scope_.is_alive()) {
    // Cleanups may set state (a hint takes its bubble back): what that wakes
    // runs once the tree is gone, never into a render of a half-unmounted one.
    untrack([&] {
      batch([&] {
        for (auto& child : root_->children) unmount(*child, true);
      });
    });
    root_->children.clear();
  }
  scope_.dispose();
  if (current_reconciler == this) current_reconciler = previous_current_;
}

Scope& Reconciler::scope_of(Mounted& m) {
  // Made on first need, under the nearest mounted element that has one: a
  // plain box without handlers or reactive values needs none. Unmounting
  // disposes each element's own scope, so none outlives its element.
  if (!m.scope.is_alive()) {
    Mounted* owner = m.parent;
    while (owner && !owner->scope.is_alive()) owner = owner->parent;
    (owner ? owner->scope : root_->scope).run([&] { m.scope = create_scope(); });
  }
  return m.scope;
}

Reconciler::Mounted& Reconciler::host_of(Mounted& m) {
  Mounted* at = m.parent;
  while (at && at->id == 0) at = at->parent;
  return at ? *at : *root_;
}

void Reconciler::flatten(Mounted& m, std::vector<Mounted*>& out) {
  for (auto& child : m.children) {
    if (child->id != 0) {
      out.push_back(child.get());
    } else {
      flatten(*child, out);
    }
  }
}

std::unique_ptr<Reconciler::Mounted> Reconciler::mount(const Element& element, Mounted* parent) {
  auto owned = std::make_unique<Mounted>();
  Mounted& m = *owned;
  m.kind = element.kind();
  m.element = element;
  m.parent = parent;
  m.fresh = true;
  if (m.kind == ElementKind::Component) {
    Mounted* self = &m;
    m.component = std::make_unique<Mounted::ComponentPart>();
    Mounted::ComponentPart& c = *m.component;
    c.spec = element.data().extra().component;
    scope_of(m).run([&] {
      if (!c.spec) {
        c.render = [] { return empty(); };
      } else {
        provide_context(ComponentName{c.spec->type()});
        bool ok = contain_faults(m.scope.id(), "setup", [&] { c.render = untrack([&] { return c.spec->mount(c.feed); }); });
        if (!ok || !c.render) c.render = [] { return empty(); };
      }
      create_effect([this, self] {
        Element next = self->component->render();
        untrack([&] {
          reconcile_children(*self, {next});
          self->fresh = false;
        });
      });
    });
    return owned;
  }
  if (m.kind == ElementKind::Empty) {
    m.fresh = false;
    return owned;
  }

  m.id = next_id();
  views_[m.id] = &m;
  if (m.kind == ElementKind::TextInput) m.input = std::make_unique<Mounted::InputPart>();
  if (m.kind == ElementKind::Image || m.kind == ElementKind::Svg) m.media = std::make_unique<Mounted::ImagePart>();
  if (m.kind == ElementKind::Layer) layers_.push_back(&m);
  ctx_.emit(op::CreateView{m.id, view_kind_of(m.kind)});
  Mounted& host = host_of(m);
  if (host.fresh) {
    // The parent is new as well: children are appended in order.
    ctx_.emit(op::InsertChild{0, 0, host.id, m.id});
    host.sent_children.push_back(m.id);
  }
  apply_common(m, element, true);
  for (const Element& child : element.data().children) {
    m.children.push_back(mount(child, &m));
    m.children.back()->key = key_of(child, m.children.size() - 1);
  }
  sync_host_children(m);
  m.fresh = false;
  layout_dirty_ = true;
  return owned;
}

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
  m.disabled = d.disabled;
  // A reactive overlay stays until its new effect replaces it, so the view
  // never shows a style without it in between.
  if (!d.extra().reactive_decoration && m.extra) {
    m.extra.reset();
    same_styles = false;
  }
  if (!same_styles) restyle(m);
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
  update_handlers(m, element);
  update_props(m, before, d);
  attach_refs(m, element);
  start_reactive(m, element);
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

void Reconciler::set_text(Mounted& m, std::string text, bool force) {
  const Styles& styles = m.element.data().styles;
  Decoration d = effective_decoration(styles, m.interaction, m.disabled, m.extra.get());
  auto content = std::make_shared<TextContent>();
  content->runs.push_back(resolve_text_run(styles, d, dark_.get_untracked(), utf16_length(text)));
  content->text = text;
  content->max_lines = styles.text().max_lines;
  content->no_wrap = styles.text().wrap ? 0 : 1;
  content->alignment = styles.text().alignment;
  content->ellipsize = static_cast<uint8_t>(styles.text().overflow);
  if (!force && m.content && *m.content == *content) return;
  bool geometry = !m.content || !same_geometry(*m.content, *content);
  m.text = std::move(text);
  m.content = content;
  if (geometry) {
    m.measured.reset();
    m.text_sizes.clear();
    m.positioned.reset();
    m.positioned_width = -1;
    relayout(m);
  }
  // One SetText per change, sent with its layout once the layout has run.
  ++text_changes_;
  if (!m.text_pending) {
    m.text_pending = true;
    text_pending_.push_back(m.id);
  }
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

void Reconciler::patch(Mounted& m, const Element& element) {
  if (m.kind == ElementKind::Empty || m.element.same(element)) return;
  if (m.kind == ElementKind::Component) {
    // The mounted component takes the new inputs; its render re-runs when
    // they differ.
    m.element = element;
    const auto& spec = element.data().extra().component;
    if (spec && spec != m.component->spec) {
      m.component->spec = spec;
      if (m.component->feed) m.scope.run([&] { m.component->feed(*spec); });
    }
    return;
  }
  apply_common(m, element, false);
  reconcile_children(m, element.data().children);
}

bool Reconciler::compatible(const Mounted& m, const Element& e) const {
  if (m.kind != e.kind()) return false;
  return m.kind != ElementKind::Component || same_component(m.element, e);
}

void Reconciler::reconcile_children(Mounted& m, const std::vector<Element>& elements) {
  // Children mostly keep their places: the index of keys is built only
  // once one differs.
  std::unordered_map<std::string, std::size_t> old_index;
  bool indexed = false;
  std::vector<std::unique_ptr<Mounted>> next;
  next.reserve(elements.size());
  bool structure = elements.size() != m.children.size();
  std::size_t rerendered = 0;  // kept views given a new element
  const uint64_t changes_before = changes_seen();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& e = elements[i];
    std::size_t found = m.children.size();
    if (i < m.children.size() && m.children[i] && key_matches(m.children[i]->key, e, i)) {
      found = i;
    } else {
      if (!indexed) {
        indexed = true;
        for (std::size_t k = 0; k < m.children.size(); ++k) {
          if (m.children[k]) old_index.emplace(m.children[k]->key, k);
        }
      }
      auto it = old_index.find(key_of(e, i));
      if (it != old_index.end()) found = it->second;
    }
    if (found < m.children.size() && m.children[found] && compatible(*m.children[found], e)) {
      std::unique_ptr<Mounted> kept = std::move(m.children[found]);
      if (found != i) structure = true;
      if (kept->id != 0 && !kept->element.same(e)) ++rerendered;
      patch(*kept, e);
      next.push_back(std::move(kept));
    } else {
      structure = true;
      next.push_back(mount(e, &m));
      next.back()->key = key_of(e, i);
    }
  }
  for (auto& old : m.children) {
    if (old) unmount(*old, true);
  }
  m.children = std::move(next);
  warn_if_every_row_rendered(rerendered, changes_seen() - changes_before);
  // A view still being mounted (or a component's first render) is put in
  // order by the mount that created it.
  Mounted& host = m.id != 0 ? m : host_of(m);
  if (structure && !host.fresh && !m.fresh) sync_host_children(host);
}

void Reconciler::unmount(Mounted& m, bool top) {
  if (top) {
    std::vector<Mounted*> tops;
    if (m.id != 0) {
      tops.push_back(&m);
    } else {
      flatten(m, tops);
    }
    Mounted& host = host_of(m);
    for (Mounted* t : tops) {
      auto& sent = host.sent_children;
      auto at = std::find(sent.begin(), sent.end(), t->id);
      if (at == sent.end()) continue;
      sent.erase(at);
      ctx_.emit(op::RemoveChild{t->id});
      mark_changed(host);
    }
  }
  for (auto& child : m.children) unmount(*child, false);
  m.scope.dispose();
  // A reference may outlive the reconciler: it keeps no pointer to it.
  for (auto& slot : m.refs) {
    if (slot->node == m.id) slot->detach();
  }
  if (m.id != 0) {
    ctx_.emit(op::DeleteView{m.id});
    views_.erase(m.id);
    scroll_offsets_.erase(m.id);
    if (m.kind == ElementKind::Layer) std::erase(layers_, &m);
  }
  layout_dirty_ = true;
}

void Reconciler::sync_host_children(Mounted& host) {
  std::vector<Mounted*> desired;
  flatten(host, desired);
  host.layout.children.clear();
  std::vector<uint32_t> ids;
  ids.reserve(desired.size());
  for (Mounted* d : desired) {
    // A layer covers the root: it is laid out on its own.
    if (d->kind != ElementKind::Layer) {
      host.layout.children.push_back(&d->layout);
      d->layout.parent = host.id == 1 ? nullptr : &host.layout;
    }
    ids.push_back(d->id);
  }
  relayout(host);
  if (ids == host.sent_children) return;
  std::unordered_map<uint32_t, int> old_pos;
  for (std::size_t i = 0; i < host.sent_children.size(); ++i) old_pos[host.sent_children[i]] = static_cast<int>(i);
  std::vector<int> seq(ids.size(), -1);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto it = old_pos.find(ids[i]);
    if (it != old_pos.end()) seq[i] = it->second;
  }
  std::vector<bool> keep = stable_positions(seq);
  // Back to front, so each anchor is already where it belongs.
  for (std::size_t i = ids.size(); i-- > 0;) {
    if (keep[i]) continue;
    bool last = i + 1 == ids.size();
    ctx_.emit(op::InsertChild{static_cast<uint8_t>(last ? 0 : 1), last ? 0 : ids[i + 1], host.id, ids[i]});
  }
  host.sent_children = std::move(ids);
  mark_changed(host);
}

uint64_t Reconciler::changes_seen() const { return ctx_.ops_emitted() + relayouts_ + text_changes_; }

void Reconciler::warn_if_every_row_rendered([[maybe_unused]] std::size_t rerendered,
                                            [[maybe_unused]] uint64_t changes) {
#ifndef NDEBUG
  // A long list whose render builds every row again, for a change of a few:
  // the rule is that each row is a component reading its own entry, so a
  // change renders the rows it touches. Said once per mounted tree.
  constexpr std::size_t kLongList = 100;
  if (warned_every_row_ || rerendered < kLongList || changes * 10 >= rerendered) return;
  warned_every_row_ = true;
  write_fault_line("vyx: a list rendered all its " + std::to_string(rerendered) + " rows again for " +
                   std::to_string(changes) +
                   " changes; make each row a component that reads its own entry (see vyx/element/element.hpp)");
#endif
}

void Reconciler::relayout(Mounted& m) {
  ++relayouts_;
  mark_layout_dirty(m.layout);
  layout_dirty_ = true;
}

void Reconciler::mark_changed(Mounted& host) { changed_parents_.push_back(host.id); }

TextSize Reconciler::measure_text(Mounted& m, std::optional<float> width) {
  if (!m.content) return {};
  for (const auto& [w, size] : m.text_sizes) {
    if (w == width) return size;
  }
  TextSize size;
  TextService* service = ctx_.text_service();
  if (service && !m.measured) m.measured = service->build_text_layout(*m.content, {});
  if (service && m.measured) {
    size = service->measure_text_layout(*m.measured, width);
  } else {
    // Without the host's fonts: an estimate of one line.
    const TextStyle& t = m.element.data().styles.text();
    float line = t.line_height > 0 ? t.line_height : t.font_size * 1.25f;
    size = {estimated_text_width(t, m.text), line};
  }
  // A few widths are enough: a pass asks for the natural and the final one.
  constexpr std::size_t kKeptWidths = 4;
  if (m.text_sizes.size() == kKeptWidths) m.text_sizes.erase(m.text_sizes.begin());
  m.text_sizes.emplace_back(width, size);
  return size;
}

void Reconciler::send_text(Mounted& m) {
  m.text_pending = false;
  ctx_.emit(op::SetText{m.content, m.positioned, m.text_origin, m.id});
}

void Reconciler::emit_layout(Mounted& m) {
  if (m.id != 1) {
    const Rect& f = m.layout.frame;
    if (!m.frame_sent || !(f == m.sent_frame)) {
      m.frame_sent = true;
      m.sent_frame = f;
      ctx_.emit(op::SetFrame{f.x, f.y, f.width, f.height, m.id});
    }
    if (m.kind == ElementKind::Scroll) {
      TextSize c = m.layout.content_size;
      if (c.width != m.sent_content.width || c.height != m.sent_content.height) {
        m.sent_content = c;
        ctx_.emit(op::SetContentSize{c.width, c.height, m.id});
      }
      scroll_offsets_[m.id].visible_height = f.height;
    }
    if (m.layout.descendant_bounds != m.sent_bounds) {
      m.sent_bounds = m.layout.descendant_bounds;
      ctx_.emit(op::SetDescendantBounds{m.sent_bounds, m.id});
    }
    if (m.kind == ElementKind::Text && m.content) {
      const EdgeInsets& pad = m.layout.style.padding;
      const EdgeInsets& border = m.layout.style.border;
      float inner = std::max(0.0f, f.width - pad.left - pad.right - border.left - border.right);
      TextOrigin origin{pad.left + border.left, pad.top + border.top};
      TextService* service = ctx_.text_service();
      if (service && (inner != m.positioned_width || !m.positioned)) {
        if (!m.measured) m.measured = service->build_text_layout(*m.content, {});
        if (m.measured) {
          m.positioned = service->position_text_layout(*m.measured, inner);
          m.positioned_width = inner;
          m.text_pending = true;
        }
      }
      if (!(origin == m.text_origin)) {
        m.text_origin = origin;
        m.text_pending = true;
      }
      if (m.text_pending) send_text(m);
    }
    if (m.kind == ElementKind::TextInput) {
      // The host lays the native field out in the view's content box, and
      // only when told where: without this the field never shows.
      const EdgeInsets& pad = m.layout.style.padding;
      const EdgeInsets& border = m.layout.style.border;
      Rect field{pad.left + border.left, pad.top + border.top,
                 std::max(0.0f, f.width - pad.left - pad.right - border.left - border.right),
                 std::max(0.0f, f.height - pad.top - pad.bottom - border.top - border.bottom)};
      if (m.input->sent_field_frame != field) {
        m.input->sent_field_frame = field;
        ctx_.emit(op::SetTextInputLayout{{field.x, field.y, field.width, field.height}, m.id});
      }
    }
  }
  // Only the children of a node placed in this pass can have moved; layers
  // are visited on their own.
  if (m.id != 1 && m.layout.placed_pass < first_pass_) return;
  std::vector<Mounted*> kids;
  flatten(m, kids);
  for (Mounted* k : kids) {
    if (k->kind != ElementKind::Layer) emit_layout(*k);
  }
}

void Reconciler::layout_now() {
  ctx_.assert_engine_thread();
  layout_dirty_ = false;
  DisplayInfo d = ctx_.display().get_untracked();
  // The root element fills the surface, and so does every layer.
  std::vector<Mounted*> tops;
  flatten(*root_, tops);
  first_pass_ = current_layout_pass() + 1;
  for (Mounted* top : tops) {
    if (top->kind != ElementKind::Layer) compute_layout(top->layout, d.root_width, d.root_height);
  }
  for (Mounted* layer : layers_) compute_layout(layer->layout, d.root_width, d.root_height);
  emit_layout(*root_);
  for (Mounted* layer : layers_) emit_layout(*layer);
}

void Reconciler::before_flush() {
  untrack([&] {
    // A page that measures itself on every render would never settle.
    constexpr int kMaxRounds = 64;
    for (int round = 0; round < kMaxRounds; ++round) {
      if (layout_dirty_) layout_now();
      // Texts whose change needed no new layout go out with the layout they have.
      std::vector<uint32_t> texts = std::move(text_pending_);
      text_pending_.clear();
      for (uint32_t id : texts) {
        auto it = views_.find(id);
        if (it != views_.end() && it->second->text_pending) send_text(*it->second);
      }
      if (changed_parents_.empty() && measures_.empty()) break;
      // What these callbacks change is rendered before the next round.
      batch([&] {
        std::vector<uint32_t> changed = std::move(changed_parents_);
        changed_parents_.clear();
        auto listeners = subtree_listeners_;
        for (uint32_t parent : changed) {
          for (auto& [id, fn] : listeners) contain_faults(scope_.id(), "subtree listener", [&] { fn(parent); });
        }
        auto pending = std::move(measures_);
        measures_.clear();
        for (auto& [slot, done] : pending) {
          std::optional<Rect> rect = slot->node ? rect_of(slot->node) : std::nullopt;
          contain_faults(scope_.id(), "measure callback", [&] { done(rect); });
        }
      });
    }
  });
}

void Reconciler::command(uint32_t node, HostCommand command) {
  ctx_.assert_engine_thread();
  if (node == 0 || !views_.contains(node)) return;
  ctx_.emit(op::Command{std::move(command), node});
}

void Reconciler::measure(std::shared_ptr<RefSlot> slot, std::function<void(std::optional<Rect>)> done) {
  ctx_.assert_engine_thread();
  measures_.emplace_back(std::move(slot), std::move(done));
}

std::optional<Rect> Reconciler::rect_of(uint32_t node) const {
  ctx_.assert_engine_thread();
  auto it = views_.find(node);
  if (it == views_.end()) return std::nullopt;
  Rect r = it->second->layout.frame;
  // A layer's coordinates are the root's.
  if (it->second->kind == ElementKind::Layer) return r;
  for (Mounted* at = it->second->parent; at; at = at->parent) {
    if (at->id == 0 || at->id == 1) continue;
    r.x += at->layout.frame.x;
    r.y += at->layout.frame.y;
    if (auto s = scroll_offsets_.find(at->id); s != scroll_offsets_.end()) {
      r.x -= s->second.offset_x;
      r.y -= s->second.offset_y;
    }
    if (at->kind == ElementKind::Layer) break;
  }
  return r;
}

std::optional<std::vector<uint32_t>> Reconciler::path_of(uint32_t node) const {
  ctx_.assert_engine_thread();
  auto it = views_.find(node);
  if (it == views_.end()) return std::nullopt;
  std::vector<uint32_t> path;
  for (Mounted* at = it->second; at->parent; at = at->parent) {
    const auto& siblings = at->parent->children;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (siblings[i].get() == at) {
        path.push_back(static_cast<uint32_t>(i));
        break;
      }
    }
  }
  std::reverse(path.begin(), path.end());
  return path;
}

bool Reconciler::is_below(uint32_t node, uint32_t ancestor) const {
  if (ancestor == 1) return views_.contains(node);
  auto it = views_.find(node);
  if (it == views_.end()) return false;
  for (Mounted* at = it->second; at; at = at->parent) {
    if (at->id == ancestor) return true;
  }
  return false;
}

uint32_t Reconciler::common_ancestor(const std::vector<uint32_t>& nodes) const {
  std::vector<uint32_t> chain;  // ancestors of the first mounted node, itself first
  for (uint32_t n : nodes) {
    auto it = views_.find(n);
    if (it == views_.end()) continue;
    if (chain.empty()) {
      for (Mounted* at = it->second; at; at = at->parent) {
        if (at->id != 0) chain.push_back(at->id);
      }
      continue;
    }
    while (!chain.empty() && !is_below(n, chain.front())) chain.erase(chain.begin());
  }
  return chain.empty() ? 1 : chain.front();
}

void Reconciler::on_subtree_change(std::function<void(uint32_t)> fn) {
  ctx_.assert_engine_thread();
  uint64_t id = next_listener_++;
  subtree_listeners_.emplace_back(id, std::move(fn));
  on_cleanup([this, id, alive = scope_] {
    if (!alive.is_alive()) return;
    std::erase_if(subtree_listeners_, [id](const auto& e) { return e.first == id; });
  });
}

std::optional<Reconciler::ScrollState> Reconciler::scroll_state(uint32_t node) const {
  ctx_.assert_engine_thread();
  auto it = scroll_offsets_.find(node);
  if (it == scroll_offsets_.end()) return std::nullopt;
  return it->second;
}

Reconciler& mount_root(EngineContext& ctx, Element root) {
  auto owned = std::make_shared<std::unique_ptr<Reconciler>>(std::make_unique<Reconciler>(ctx, std::move(root)));
  on_cleanup([owned] { owned->reset(); });
  return **owned;
}

float natural_text_width(const Styles& styles, std::string_view text) {
  const std::string owned(text);
  EngineContext* ctx = EngineContext::current();
  TextService* service = ctx ? ctx->text_service() : nullptr;
  if (!service) return estimated_text_width(styles.text(), owned);
  return service->natural_string_width(resolve_text_run(styles, Decoration(), false, utf16_length(owned)), owned);
}

namespace {

// References are engine-thread objects like the views they reach.
void assert_ref_thread(const RefSlot& slot) {
  if (slot.reconciler) return;  // the reconciler checks its own thread
  if (!EngineContext::current()) {
    std::fprintf(stderr, "vyx: an element reference was used off the engine thread\n");
    std::abort();
  }
}

}  // namespace

void ElementRef::focus() const {
  assert_ref_thread(*slot_);
  if (slot_->reconciler) slot_->reconciler->command(slot_->node, cmd::Focus{});
}

void ElementRef::accessibility_focus() const {
  assert_ref_thread(*slot_);
  if (slot_->reconciler) slot_->reconciler->command(slot_->node, cmd::AccessibilityFocus{});
}

void ElementRef::blur() const {
  assert_ref_thread(*slot_);
  if (slot_->reconciler) slot_->reconciler->command(slot_->node, cmd::Blur{});
}

void ElementRef::scroll_to(float x, float y, bool animated) const {
  assert_ref_thread(*slot_);
  if (slot_->reconciler) slot_->reconciler->command(slot_->node, cmd::ScrollTo{x, y, animated});
}

void ElementRef::measure(std::function<void(std::optional<Rect>)> done) const {
  assert_ref_thread(*slot_);
  Reconciler* r = slot_->reconciler ? slot_->reconciler : Reconciler::current();
  if (!r) {
    done(std::nullopt);
    return;
  }
  r->measure(slot_, std::move(done));
}

Receiver<std::optional<Rect>> ElementRef::measure_async() const {
  auto [tx, rx] = bounded_channel<std::optional<Rect>>(1);
  measure([tx](std::optional<Rect> rect) { tx.try_send(rect); });
  return rx;
}

}  // namespace vyx
