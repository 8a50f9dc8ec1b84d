/*
 * Draws a compact drop-down for one service's access level and posts the chosen level as an
 * action. The picker keeps no level of its own: its inputs carry the current one, and a new level
 * shows once the inputs change. Setup comes first and makes the open signal, the popup count and
 * the keyboard registration; the render function it returns then builds the select from the latest
 * inputs. That one open signal links the key activation, the count and the list. A choice passes
 * through choose_level, which drops it if it would change nothing.
 */
#include "src/app/invite_view/level_picker.hpp"

#include <utility>

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/setting_editors.hpp"
#include "src/app/texts/settings_summary.hpp"
#include "src/app/view/activation.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::invite_view {
namespace {

constexpr const char* kLevelCheckPath = "M1 5.5L4.2 8.5L10 1.5";
constexpr const char* kLevelOptionClass = "rounded-md focus:bg-black/8 dark:focus:bg-white/8 disabled:opacity-50";
constexpr float kLevelListWidth = 260;

// The order of the rows in the open list, from the narrowest level to the widest.
constexpr AccessLevel kPickerLevels[] = {AccessLevel::Off, AccessLevel::Owner, AccessLevel::Admin,
                                         AccessLevel::Member};

// Relies on the values of AccessLevel rising from narrow to wide. With a cap of Owner, Admin and
// Member are too wide while Off and Owner stay; without a cap no level is too wide.
bool wider_than_cap(AccessLevel level, std::optional<AccessLevel> cap) { return cap && level > *cap; }

// The inputs that may differ from one build to the next, compared field by field. The palette and
// the sender are outside this comparison and reach the component through its closure.
struct LevelPickerProps {
  std::string label;
  AccessLevel current = AccessLevel::Off;
  std::optional<AccessLevel> cap;
  bool disabled = false;
  float width = kLevelPickerWidth;
  SharedService service = SharedService::Shell;
  bool no_folder = false;
  friend bool operator==(const LevelPickerProps&, const LevelPickerProps&) = default;
};

// Setup takes just the styles of this element for the focus registration, while each render draws
// it whole. The label starts from zero width and takes what the chevron leaves, so the length of
// the word does not set the width of the trigger.
vyx::Element level_trigger(const LevelPickerProps& props, const view::Palette& palette) {
  vyx::Element label = vyx::text(level_picker_label(props.current), vyx::Styles()
                                                                        .font_family(view::kFontStack)
                                                                        .font_size(13)
                                                                        .font_weight(pages::settings_choice_weight())
                                                                        .color(palette.text_primary)
                                                                        .grow(1)
                                                                        .shrink(1)
                                                                        .basis(0)
                                                                        .min_width(0)
                                                                        .single_line());
  return vyx::row(vyx::Styles()
                      .width(props.width)
                      .no_shrink()
                      .items_center()
                      .gap(6)
                      .min_height(28)
                      .padding_horizontal(9)
                      .corner_radius(7)
                      .background(palette.subtle_fill)
                      .border(1, palette.faint_fill))
      .child(std::move(label))
      .child(pages::settings_chevron(palette));
}

// The note's size and line height follow the detected font: the first two
// families draw light weights larger, so they get the kit's reduction.
vyx::Element wider_than_files_note(const view::Palette& palette) {
  // Both cases end at a line about 13 high: 10.142 times 1.2818, and 11 times 1.1818. A size and
  // its factor must change together, or the height of the row will depend on the font.
  const bool first_fonts = view::font_class() == 0;
  const float size = first_fonts ? 10.142f : 11.0f;
  return vyx::text(kWiderThanFilesNote, vyx::Styles()
                                            .font_family(view::kFontStack)
                                            .font_weight(400)
                                            .font_size(size)
                                            .line_height(size * (first_fonts ? 1.2818f : 1.1818f))
                                            .color(palette.text_secondary));
}

}  // namespace

std::string level_picker_label(AccessLevel level) { return std::string(texts::summary_access_word(level)); }

// Each option carries two words: the value, which access_level_from_word reads back after a
// choice, and the label, which is what the user sees. Changing a label is harmless to the choice;
// changing a value is not.
std::vector<vyx::SelectOption> level_options(std::optional<AccessLevel> cap) {
  std::vector<vyx::SelectOption> options;
  for (AccessLevel level : kPickerLevels) {
    options.push_back({std::string(access_level_word(level)), level_picker_label(level), wider_than_cap(level, cap)});
  }
  return options;
}

// The cap plays no part here, since level_options already marks the wider options as disabled.
// Dropping the current level keeps a second click on the checked row from posting a save that
// changes nothing.
void choose_level(const std::optional<std::string>& word, AccessLevel current, const LevelPostingContext& context) {
  if (!word) return;
  const std::optional<AccessLevel> chosen = access_level_from_word(*word);
  if (!chosen || *chosen == current) return;
  // The helper returns a callable, and the trailing parentheses run it at once. Level and service
  // travel as plain numbers, so the numeric values of both enums are part of the message.
  view::sharing_option_activation(context.sender, static_cast<uint8_t>(*chosen), static_cast<uint8_t>(context.service),
                                  context.no_folder)();
}

vyx::Element level_option_row(const vyx::SelectOption& option, AccessLevel current, std::optional<AccessLevel> cap,
                              const view::Palette& palette) {
  // A value that names no level leaves the row neither selected nor capped. The cap test is the
  // one level_options uses, so the note stands on the same rows that are disabled.
  const std::optional<AccessLevel> level = access_level_from_word(option.value);
  const bool selected = level && *level == current;
  vyx::Element column = vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_width(0).gap(7));
  column.child(vyx::text(option.label, vyx::Styles()
                                           .font_family(view::kFontStack)
                                           .font_size(13)
                                           .font_weight(selected ? 600 : 400)
                                           .color(palette.text_primary)));
  if (level && wider_than_cap(*level, cap)) column.child(wider_than_files_note(palette));
  // Copied so that the drawing callback, which is given the dark flag when it is called, holds no
  // reference to the palette.
  const vyx::ThemedColor teal = palette.teal;
  // The check is made transparent rather than left out, so the rows keep the same room for their
  // labels whether selected or not.
  vyx::Element check =
      vyx::svg([teal](bool dark) { return view::path_icon_svg_document(kLevelCheckPath, teal, 11, 10, 1.8f, dark); },
               vyx::Styles().size(11, 10).no_shrink().opacity(selected ? 1.0f : 0.0f));
  return vyx::row(vyx::Styles().items_center().gap(8).padding(10, 9))
      .id("level-option:" + option.value)
      .child(std::move(column))
      .child(std::move(check));
}

vyx::Element level_picker(float width, std::string label, AccessLevel current, std::optional<AccessLevel> cap,
                          bool disabled, const view::Palette& palette, LevelPostingContext context) {
  // Built before the label is moved into the props below. Enabling or disabling changes the key,
  // for example from "level-picker:Ports" to "level-picker:Ports:disabled", and so forces a new
  // mount with its own setup.
  std::string key = "level-picker:" + label + (disabled ? ":disabled" : "");
  LevelPickerProps props{std::move(label), current, cap, disabled, width, context.service, context.no_folder};
  vyx::Sender<UiAction> sender = std::move(context.sender);
  vyx::Element picker = vyx::component<LevelPickerProps>(
      "LevelPicker", std::move(props), [palette, sender](vyx::Signal<LevelPickerProps> inputs) -> vyx::RenderFn {
        // Setup reads the inputs without subscribing to them. The label and the disabled flag it
        // relies on are both in the key, so they cannot change under a mounted picker.
        const LevelPickerProps first = inputs.get_untracked();
        vyx::Signal<bool> open = vyx::create_signal(false, vyx::by_value<bool>());
        // The counter is optional: where no page provides one, the picker works the same and is
        // simply not counted.
        if (std::optional<PopupCounter> counter = vyx::use_context<PopupCounter>()) {
          key_focus::count_open_popups(open, counter->open);
        }
        // A disabled picker is mounted afresh (its key changes), so the
        // registration belongs to the enabled one alone.
        std::optional<vyx::Element> registered;
        if (!first.disabled) {
          registered = key_focus::make_focusable(vyx::view(level_trigger(first, palette).data().styles), first.label,
                                                 view::open_dropdown_activation(open), {"space", "enter", "up", "down"},
                                                 key_focus::menu_open_predicate(open), key_focus::FocusVariant::Plain);
        }
        // Reading the inputs with get() subscribes the render, so a new level, cap or folder state
        // redraws the select while the open signal from setup is kept.
        return [inputs, open, registered, palette, sender]() -> vyx::Element {
          const LevelPickerProps now = inputs.get();
          vyx::SelectProps select;
          select.options = level_options(now.cap);
          select.value = std::string(access_level_word(now.current));
          // Looks up the inputs at the moment of the choice instead of using the rendered copy, so
          // the comparison with the current level and the folder flag are up to date.
          select.on_change = [inputs, sender](const std::string& word) {
            const LevelPickerProps at = inputs.get_untracked();
            if (at.disabled) return;
            choose_level(word, at.current, LevelPostingContext{sender, at.service, at.no_folder});
          };
          vyx::Element trigger = level_trigger(now, palette);
          select.trigger = registered ? pages::with_focus_look(std::move(trigger), *registered) : std::move(trigger);
          if (registered) {
            if (std::optional<vyx::ElementRef> ref = pages::registered_focus_ref(*registered)) select.trigger_ref = *ref;
          }
          select.render_option = [current = now.current, cap = now.cap, palette](const vyx::SelectOption& option,
                                                                                 bool) {
            return level_option_row(option, current, cap, palette);
          };
          select.option_class = kLevelOptionClass;
          // Read by the service it sets, then the level chosen.
          select.accessible_label = now.label;
          vyx::Styles list = vyx::Styles()
                                 .width(kLevelListWidth)
                                 .padding(5)
                                 .corner_radius(10)
                                 .background(palette.raised_background)
                                 .border(1, palette.panel_border);
          if (std::optional<vyx::Shadow> lg = vyx::shadow_preset("lg")) list.shadow(*lg);
          select.list_style = std::move(list);
          select.open = open;
          select.disabled = now.disabled;
          select.width = now.width;
          // The select draws a disabled trigger at 45 %.
          return vyx::view(vyx::Styles().no_shrink().corner_radius(7))
              .id("level-picker:" + now.label)
              .child(vyx::select(std::move(select)));
        };
      });
  return picker.key(std::move(key));
}

}  // namespace corvanta::app::invite_view
