#include "vyx/components/select.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "vyx/components/control_theme.hpp"
#include "vyx/components/popups.hpp"
#include "vyx/engine/engine.hpp"
#include "vyx/engine/key_bindings.hpp"
#include "vyx/reactive/fault.hpp"
#include "vyx/reactive/scope.hpp"
#include "vyx/style/style_classes.hpp"

namespace vyx {

namespace {

// A list that drops down opens and closes at once, as a menu does, rather
// than sliding in like a page over the content.
constexpr LayerOptions kSelectListLayer = [] {
  LayerOptions options = kDefaultLayerOptions;
  options[4] = 2;  // no transition
  return options;
}();

Styles select_option_text(const ControlTheme& theme, uint16_t weight) {
  return Styles().font_family(theme.font_family).font_size(theme.font_size).font_weight(weight).color(theme.text);
}

std::optional<std::size_t> option_index_of(const std::vector<SelectOption>& options,
                                           const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].value == *value) return i;
  }
  return std::nullopt;
}

// The enabled option `delta` steps from `from`, or `from` when there is none.
std::size_t next_enabled_option(const std::vector<SelectOption>& options, std::size_t from, int delta) {
  for (std::size_t at = from;;) {
    if (delta < 0 && at == 0) return from;
    at = delta < 0 ? at - 1 : at + 1;
    if (at >= options.size()) return from;
    if (!options[at].disabled) return at;
  }
}

// Where the keys start when the list opens: the current option, else the
// first enabled one.
std::size_t first_highlight(const std::vector<SelectOption>& options, const std::optional<std::string>& value) {
  if (std::optional<std::size_t> current = option_index_of(options, value)) return *current;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (!options[i].disabled) return i;
  }
  return 0;
}

// The option rows' styles: the caller's class, or the stock look.
Styles option_row_styles(const std::string& option_class, const ControlTheme& theme) {
  Styles stock;
  stock.corner_radius(4)
      .hovered(Decoration().background_color(theme.accent.scaled_alpha(0.14f)))
      .focused(Decoration().background_color(theme.accent.scaled_alpha(0.22f)))
      .disabled(Decoration().alpha(0.45f));
  if (option_class.empty()) return stock;
  Expected<Styles, StyleClassError> read = read_style_classes(option_class);
  if (read) return *read;
  write_fault_line("select: the option class word \"" + read.error().word + "\" cannot be read");
  return Styles();
}

Element stock_option_content(const SelectOption& option, bool current, const ControlTheme& theme) {
  return row(Styles().items_center().min_height(24).padding_horizontal(10))
      .child(text(option.label, select_option_text(theme, current ? 600 : 400)));
}

}  // namespace

Element select(SelectProps props) {
  return component<SelectProps>("Select", std::move(props), [](Signal<SelectProps> inputs) -> RenderFn {
    const SelectProps& first = inputs.get_untracked();
    Signal<bool> open = first.open ? *first.open : create_signal(false, by_value<bool>());
    Signal<std::optional<Rect>> anchor = create_signal(std::optional<Rect>(), by_value<std::optional<Rect>>());
    // The open list's own box: where it goes depends on its size.
    Signal<std::optional<Rect>> list_box = create_signal(std::optional<Rect>(), by_value<std::optional<Rect>>());
    ElementRef list_ref;
    // The option the keys and the pointer are on while the list is open.
    Signal<std::size_t> highlighted = create_signal(std::size_t{0}, by_value<std::size_t>());
    // The select's own handle on its trigger, whatever ref the caller gives.
    ElementRef trigger_ref;
    ControlTheme theme = control_theme();
    // The class is read once: the rows of every opening share it.
    Styles row_styles = option_row_styles(first.option_class, theme);
    const Decoration* focus_wash = row_styles.variant_of(InteractionVariant::Focused);
    Decoration highlight = focus_wash ? *focus_wash : Decoration();

    // Each opening measures where the trigger is, and the list opens under
    // it. The keys are bound only while it is open; a select that becomes
    // disabled closes its list.
    Memo<bool> disabled = create_memo([inputs] { return inputs.get().disabled; });
    create_effect([open, disabled] {
      if (disabled.get() && open.get()) open.set(false);
    });
    create_effect([anchor, list_box, list_ref] {
      if (!anchor.get()) {
        list_box.set(std::nullopt);
        return;
      }
      list_ref.measure([list_box](std::optional<Rect> rect) {
        if (rect && list_box.is_alive()) list_box.set(rect);
      });
    });
    // The lit option holds the window's keyboard focus, so that a screen
    // reader names each option the keys reach. The list is a layer: while it
    // is open only it takes the focus, and its closing gives the trigger the
    // focus back. One reference per row, kept across openings.
    auto option_refs = std::make_shared<std::vector<ElementRef>>();
    auto option_ref = [option_refs](std::size_t i) {
      while (option_refs->size() <= i) option_refs->emplace_back().mark_focus_target();
      return (*option_refs)[i];
    };
    create_effect([open, disabled, highlighted, anchor, option_ref] {
      const std::size_t at = highlighted.get();
      // The rows are drawn once the trigger's place is known.
      if (!open.get() || disabled.get() || !anchor.get()) return;
      // Once laid out: rows drawn now are mounted by then.
      ElementRef row = option_ref(at);
      row.measure([row, open, highlighted, at](std::optional<Rect> rect) {
        if (!rect || !open.is_alive() || !open.get_untracked() || highlighted.get_untracked() != at) return;
        row.accessibility_focus();
      });
    });
    create_effect([inputs, open, anchor, highlighted, disabled, trigger_ref] {
      if (!open.get() || disabled.get()) {
        anchor.set(std::nullopt);
        return;
      }
      untrack([&] {
        const SelectProps& now = inputs.get_untracked();
        highlighted.set(first_highlight(now.options, now.value));
      });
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
        const std::vector<SelectOption>& options = inputs.get_untracked().options;
        if (options.empty()) return;
        std::size_t at = std::min(highlighted.get_untracked(), options.size() - 1);
        highlighted.set(next_enabled_option(options, at, delta));
      };
      bind("escape", [open] { open.set(false); });
      bind("up", [step] { step(-1); });
      bind("down", [step] { step(1); });
      bind("enter", [inputs, open, highlighted] {
        const SelectProps now = inputs.get_untracked();
        const std::size_t at = highlighted.get_untracked();
        if (at >= now.options.size() || now.options[at].disabled) return;
        open.set(false);
        if (now.on_change) now.on_change(now.options[at].value);
      });
    });

    return [inputs, open, anchor, list_box, list_ref, highlighted, trigger_ref, theme, row_styles, highlight,
            option_ref]() -> Element {
      const SelectProps in = inputs.get();
      const std::optional<std::size_t> current = option_index_of(in.options, in.value);
      const std::string shown = current ? in.options[*current].label : std::string();
      const bool is_open = open.get() && !in.disabled;

      Styles trigger_look;
      trigger_look.disabled(Decoration().alpha(0.45f));
      Element content = in.trigger ? *in.trigger
                                   : row(Styles()
                                             .items_center()
                                             .gap(6)
                                             .min_height(26)
                                             .padding_horizontal(9)
                                             .corner_radius(6)
                                             .background(theme.field)
                                             .border(1, theme.border)
                                             .hovered(Decoration().border(theme.accent)))
                                         .child(text(shown, select_option_text(theme, 400)));
      Element trigger = view(std::move(trigger_look))
                            .role("combobox")
                            .label(in.accessible_label.value_or(shown))
                            .expanded(is_open)
                            .disabled(in.disabled)
                            .ref(trigger_ref)
                            .ref(in.trigger_ref)
                            .on_press([open] { open.set(!open.get_untracked()); })
                            .child(std::move(content));
      if (in.accessible_label && !shown.empty()) trigger.value_text(shown);
      Styles root_look;
      if (in.width) {
        root_look.width(*in.width).no_shrink();
      } else {
        root_look.align_self(Align::Start);
      }
      Element root = view(std::move(root_look)).child(std::move(trigger));
      std::optional<Rect> at = anchor.get();
      if (!is_open || !at) return root;

      std::vector<Element> rows;
      rows.reserve(in.options.size());
      for (std::size_t i = 0; i < in.options.size(); ++i) {
        const SelectOption& option = in.options[i];
        const bool is_current = current == i;
        Element shown_option = in.render_option ? in.render_option(option, is_current)
                                                : stock_option_content(option, is_current, theme);
        Element option_row = view(row_styles)
                                 .key(option.value)
                                 .role("option")
                                 .label(option.label)
                                 .selected(is_current)
                                 .disabled(option.disabled)
                                 .ref(option_ref(i))
                                 // Only the lit row re-styles when the keys move.
                                 .reactive_style([highlighted, i, highlight] {
                                   return highlighted.get() == i ? highlight : Decoration();
                                 })
                                 .child(std::move(shown_option));
        if (!option.disabled) {
          option_row.on(ViewEventKind::MouseEnter, [highlighted, i](const Value&) { highlighted.set(i); })
              .on_press([inputs, open, value = option.value] {
                open.set(false);
                const SelectProps now = inputs.get_untracked();
                if (now.on_change) now.on_change(value);
              });
        }
        rows.push_back(std::move(option_row));
      }
      Styles list_look = in.list_style ? *in.list_style
                                       : Styles().padding(4).corner_radius(8).background(theme.popup).border(1, theme.border);
      // Under the trigger, or above it, and always wholly in the window.
      const std::optional<Rect> box = list_box.get();
      TooltipSpot spot{at->x, at->y + at->height + 4};
      EngineContext* ctx = EngineContext::current();
      if (box && ctx) {
        const DisplayInfo shown = ctx->display().get();
        spot = place_select_list(*at, *box, Rect{0, 0, shown.root_width, shown.root_height});
      }
      list_look.absolute().left(spot.x).top(spot.y);
      if (!box) list_look.opacity(0);
      if (!in.list_style || in.list_style->layout().width.unit == Dimension::Unit::Auto) {
        list_look.min_width(std::max(120.0f, at->width));
      }
      Element list = view(std::move(list_look))
                         .ref(list_ref)
                         .role("listbox")
                         // A press between the options leaves the list open.
                         .on_press([] {})
                         .children(std::move(rows));
      // The layer covers the root; a press beside the list closes it.
      Element over = layer(kSelectListLayer)
                         .on_press([open] { open.set(false); })
                         .on(ViewEventKind::RequestClose, [open](const Value&) { open.set(false); })
                         .on(ViewEventKind::BackRequest, [open](const Value&) { open.set(false); })
                         .child(std::move(list));
      return root.child(std::move(over));
    };
  });
}

namespace {

struct IndexSelectInputs {
  std::vector<std::string> options;
  Signal<std::size_t> selected;
  std::optional<Signal<bool>> open;
  bool disabled = false;
  friend bool operator==(const IndexSelectInputs&, const IndexSelectInputs&) = default;
};

}  // namespace

Element select(std::vector<std::string> options, Signal<std::size_t> selected, std::optional<Signal<bool>> open,
               bool disabled) {
  IndexSelectInputs given{std::move(options), selected, open, disabled};
  return component<IndexSelectInputs>("IndexSelect", std::move(given), [](Signal<IndexSelectInputs> inputs) -> RenderFn {
    return [inputs]() -> Element {
      const IndexSelectInputs in = inputs.get();
      SelectProps props;
      // Values are the positions: labels may repeat.
      for (std::size_t i = 0; i < in.options.size(); ++i) props.options.push_back({std::to_string(i), in.options[i]});
      const std::size_t index = in.selected.get();
      if (index < in.options.size()) props.value = std::to_string(index);
      props.on_change = [selected = in.selected](const std::string& value) { selected.set(std::stoul(value)); };
      props.open = in.open;
      props.disabled = in.disabled;
      return select(std::move(props));
    };
  });
}

}  // namespace vyx
