#include "vyx/components/popups.hpp"

#include "vyx/reactive/scope.hpp"

namespace vyx {

namespace {

struct TooltipInputs {
  Element target;
  Element content;
  Styles wrapper;
};

}  // namespace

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
