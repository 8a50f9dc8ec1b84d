#include "vyx/components/popups.hpp"

#include <algorithm>

#include "vyx/engine/key_bindings.hpp"
#include "vyx/reactive/scope.hpp"

namespace vyx {

namespace {

// A list that drops down opens and closes at once, as a menu does, rather
// than sliding in like a page over the content.
constexpr LayerOptions kDropDownLayer = [] {
  LayerOptions options = kDefaultLayerOptions;
  options[4] = 2;  // no transition
  return options;
}();

Styles option_text(const ControlTheme& theme, uint16_t weight) {
  return Styles().font_family(theme.font_family).font_size(theme.font_size).font_weight(weight).color(theme.text);
}

}  // namespace

namespace {

struct SelectInputs {
  std::vector<std::string> options;
  Signal<std::size_t> selected;
  std::optional<Signal<bool>> open;
  bool disabled = false;
  friend bool operator==(const SelectInputs&, const SelectInputs&) = default;
};

struct TooltipInputs {
  Element target;
  Element content;
  Styles wrapper;
};

}  // namespace

Element select(std::vector<std::string> options, Signal<std::size_t> selected,
               std::optional<Signal<bool>> open_signal, bool disabled) {
  SelectInputs inputs{std::move(options), selected, open_signal, disabled};
  return component<SelectInputs>("Select", std::move(inputs), [](Signal<SelectInputs> inputs) -> RenderFn {
    std::optional<Signal<bool>> given = inputs.get_untracked().open;
    Signal<bool> open = given ? *given : create_signal(false, by_value<bool>());
    Signal<std::optional<Rect>> anchor = create_signal(std::optional<Rect>(), by_value<std::optional<Rect>>());
    // The option the keys move over while the list is open.
    Signal<std::size_t> highlighted = create_signal(std::size_t{0}, by_value<std::size_t>());
    ElementRef trigger_ref;
    ControlTheme theme = control_theme();
    // Each opening measures where the trigger is, and the list opens under
    // it. While it is open, Up and Down move the highlight, Enter picks the
    // highlighted option and Escape closes the list.
    create_effect([inputs, open, anchor, highlighted, trigger_ref] {
      if (!open.get()) {
        anchor.set(std::nullopt);
        return;
      }
      untrack([&] { highlighted.set(inputs.get_untracked().selected.get_untracked()); });
      trigger_ref.measure([anchor](std::optional<Rect> rect) {
        if (anchor.is_alive()) anchor.set(rect);
      });
      EngineContext* ctx = EngineContext::current();
      if (!ctx) return;
      Scope owner = Scope::current();
      auto bind = [&](const char* key, std::function<void()> action) {
        if (auto chord = parse_key_chord(key)) {
          push_key_binding(ctx->key_bindings(), *chord, key, [owner, action] { owner.run_action(action); }, 1, 0);
        }
      };
      auto step = [inputs, highlighted](int delta) {
        std::size_t count = inputs.get_untracked().options.size();
        if (count == 0) return;
        std::size_t at = std::min(highlighted.get_untracked(), count - 1);
        if (delta < 0 && at > 0) highlighted.set(at - 1);
        if (delta > 0 && at + 1 < count) highlighted.set(at + 1);
      };
      bind("escape", [open] { open.set(false); });
      bind("up", [step] { step(-1); });
      bind("down", [step] { step(1); });
      bind("enter", [inputs, open, highlighted] {
        SelectInputs in = inputs.get_untracked();
        if (highlighted.get_untracked() < in.options.size()) in.selected.set(highlighted.get_untracked());
        open.set(false);
      });
    });
    return [inputs, open, anchor, highlighted, trigger_ref, theme]() -> Element {
      SelectInputs in = inputs.get();
      Signal<std::size_t> selected = in.selected;
      std::size_t index = selected.get();
      bool is_open = open.get();
      std::string shown = index < in.options.size() ? in.options[index] : std::string();
      Element trigger = row(Styles()
                                .items_center()
                                .gap(6)
                                .min_height(26)
                                .padding_horizontal(9)
                                .corner_radius(6)
                                .background(theme.field)
                                .border(1, theme.border)
                                .hovered(Decoration().border(theme.accent))
                                .disabled(Decoration().alpha(0.45f)))
                            .role("combobox")
                            .label(shown)
                            .expanded(is_open)
                            .disabled(in.disabled)
                            .ref(trigger_ref)
                            .on_press([open] { open.set(!open.get_untracked()); })
                            .child(text(shown, option_text(theme, 400)));
      Element root = view(Styles().align_self(Align::Start)).child(std::move(trigger));
      std::optional<Rect> at = anchor.get();
      if (!is_open || !at) return root;
      std::vector<Element> rows;
      const std::size_t lit = highlighted.get();
      for (std::size_t i = 0; i < in.options.size(); ++i) {
        bool current = i == index;
        Styles option;
        option.items_center()
            .min_height(24)
            .padding_horizontal(10)
            .corner_radius(4)
            .hovered(Decoration().background_color(theme.accent.scaled_alpha(0.14f)));
        if (i == lit) option.background(theme.accent.scaled_alpha(0.22f));
        rows.push_back(row(std::move(option))
                           .key(in.options[i])
                           .role("option")
                           .label(in.options[i])
                           .selected(current)
                           .on_press([selected, open, i] {
                             selected.set(i);
                             open.set(false);
                           })
                           .child(text(in.options[i], option_text(theme, current ? 600 : 400))));
      }
      Element list = view(Styles()
                              .absolute()
                              .left(at->x)
                              .top(at->y + at->height + 4)
                              .min_width(std::max(120.0f, at->width))
                              .padding(4)
                              .corner_radius(8)
                              .background(theme.popup)
                              .border(1, theme.border))
                         .role("listbox")
                         // A press between the options leaves the list open.
                         .on_press([] {})
                         .children(std::move(rows));
      // The layer covers the root; a press beside the list closes it.
      Element over = layer(kDropDownLayer)
                         .on_press([open] { open.set(false); })
                         .on(ViewEventKind::RequestClose, [open](const Value&) { open.set(false); })
                         .on(ViewEventKind::BackRequest, [open](const Value&) { open.set(false); })
                         .child(std::move(list));
      return root.child(std::move(over));
    };
  });
}

Element with_tooltip(Element target, std::string tip) {
  ControlTheme theme = control_theme();
  Element bubble = text(std::move(tip), Styles()
                                            .padding(3, 7)
                                            .corner_radius(5)
                                            .background(theme.tooltip)
                                            .font_family(theme.font_family)
                                            .font_size(11)
                                            .color(theme.tooltip_text)
                                            .wrap(false))
                       .role("text");
  return with_tooltip(std::move(target), std::move(bubble), Styles().align_self(Align::Start));
}

Element with_tooltip(Element target, Element content, Styles wrapper) {
  TooltipInputs inputs{std::move(target), std::move(content), std::move(wrapper)};
  return component<TooltipInputs>("Tooltip", std::move(inputs), [](Signal<TooltipInputs> inputs) -> RenderFn {
    Signal<bool> hovered = create_signal(false, by_value<bool>());
    return [inputs, hovered]() -> Element {
      TooltipInputs in = inputs.get();
      Element wrapper = view(in.wrapper)
                            .on(ViewEventKind::MouseEnter, [hovered](const Value&) { hovered.set(true); })
                            .on(ViewEventKind::MouseLeave, [hovered](const Value&) { hovered.set(false); })
                            .child(in.target);
      if (!hovered.get()) return wrapper;
      // The bubble hangs under the target without taking part in its layout;
      // a one-line bubble starts a few pixels below it.
      return wrapper.child(view(Styles().absolute().left(0).bottom(-30)).child(in.content));
    };
  });
}

}  // namespace vyx
