#include "vyx/components/popups.hpp"

#include "vyx/engine/key_bindings.hpp"
#include "vyx/reactive/scope.hpp"

namespace vyx {

namespace {

Styles option_text(const ControlTheme& theme, uint16_t weight) {
  return Styles().font_family(theme.font_family).font_size(theme.font_size).font_weight(weight).color(theme.text);
}

}  // namespace

Element select(std::vector<std::string> options, Signal<std::size_t> selected,
               std::optional<Signal<bool>> open_signal, bool disabled) {
  return component([options = std::move(options), selected, open_signal, disabled]() -> RenderFn {
    Signal<bool> open = open_signal ? *open_signal : create_signal(false);
    ControlTheme theme = control_theme();
    // Escape closes the list while it is open.
    create_effect([open] {
      if (!open.get()) return;
      EngineContext* ctx = EngineContext::current();
      auto chord = parse_key_chord("escape");
      if (!ctx || !chord) return;
      Scope owner = Scope::current();
      push_key_binding(ctx->key_bindings(), *chord, "escape",
                       [open, owner] { owner.run_action([&] { open.set(false); }); }, 1, 0);
    });
    return [options, selected, open, disabled, theme]() -> Element {
      std::size_t index = selected.get();
      bool is_open = open.get();
      std::string shown = index < options.size() ? options[index] : std::string();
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
                            .disabled(disabled)
                            .on_press([open] { open.set(!open.get_untracked()); })
                            .child(text(shown, option_text(theme, 400)));
      Element root = view(Styles().align_self(Align::Start)).child(std::move(trigger));
      if (!is_open) return root;
      std::vector<Element> rows;
      for (std::size_t i = 0; i < options.size(); ++i) {
        bool current = i == index;
        rows.push_back(row(Styles()
                               .items_center()
                               .min_height(24)
                               .padding_horizontal(10)
                               .corner_radius(4)
                               .hovered(Decoration().background_color(theme.accent.scaled_alpha(0.14f))))
                           .key(options[i])
                           .role("option")
                           .label(options[i])
                           .selected(current)
                           .on_press([selected, open, i] {
                             selected.set(i);
                             open.set(false);
                           })
                           .child(text(options[i], option_text(theme, current ? 600 : 400))));
      }
      LayerOptions options_bytes = kDefaultLayerOptions;
      Element list = layer(options_bytes, Styles()
                                              .absolute()
                                              .top(30)
                                              .left(0)
                                              .min_width(120)
                                              .padding(4)
                                              .corner_radius(8)
                                              .background(theme.popup)
                                              .border(1, theme.border))
                         .role("listbox")
                         .on(ViewEventKind::RequestClose, [open](const Value&) { open.set(false); })
                         .on(ViewEventKind::BackRequest, [open](const Value&) { open.set(false); })
                         .on(ViewEventKind::PressOutside, [open](const Value&) { open.set(false); })
                         .children(std::move(rows));
      return root.child(std::move(list));
    };
  });
}

Element with_tooltip(Element target, std::string tip) {
  return component([target, tip]() -> RenderFn {
    Signal<bool> hovered = create_signal(false, by_value<bool>());
    ControlTheme theme = control_theme();
    return [target, tip, hovered, theme]() -> Element {
      Element wrapper = view(Styles().align_self(Align::Start))
                            .on(ViewEventKind::MouseEnter, [hovered](const Value&) { hovered.set(true); })
                            .on(ViewEventKind::MouseLeave, [hovered](const Value&) { hovered.set(false); })
                            .child(target);
      if (!hovered.get()) return wrapper;
      return wrapper.child(text(tip, Styles()
                                         .absolute()
                                         .bottom(-24)
                                         .left(0)
                                         .padding(3, 7)
                                         .corner_radius(5)
                                         .background(theme.tooltip)
                                         .font_family(theme.font_family)
                                         .font_size(11)
                                         .color(theme.tooltip_text)
                                         .wrap(false))
                                    .role("text"));
    };
  });
}

}  // namespace vyx
