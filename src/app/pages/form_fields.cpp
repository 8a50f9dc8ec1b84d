/*
 * Builds the fields, captions, hints and submit buttons of the mesh form, and turns the form's
 * values into the actions those buttons post. The form's state lives in signals passed in by the
 * caller: a field shows its signal's text, and each edit goes through an input handler that writes
 * the new text back. A submit button calls its spec's request function to assemble a request from
 * the current values, and the same projection that decides whether it is disabled also supplies
 * the replacement target of the posted job. Actions leave only through the sender, so nothing here
 * waits for a result; progress and failures come back as a changed projection.
 */
#include "src/app/pages/form_fields.hpp"

#include "core/base/unicode_space.hpp"
#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/text_field_style.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/font_class.hpp"
#include "src/app/view/text_kit.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

using workflow::UiAction;
using workflow::WorkflowProjection;

using TextInputHandler = std::function<void(const std::string&)>;

struct FormFieldInputs {
  FieldSpec spec;
  view::Palette palette;
  // Shared with the form. The field only reads it to show the text; writing is left to on_input.
  vyx::Signal<std::string> value;
  bool failure_mark = false;
  // Has to store the text as well as do any extra work, because the field does not write to the
  // value itself. It must hold a callable: invoking an empty std::function throws.
  TextInputHandler on_input;
};

// One input of the form; its own component, so that typing re-renders the
// field alone and never the form around it. The form hands it new inputs
// whenever it renders, so a field kept in place by a mode change or a new
// failure mark shows what it is now.
vyx::Element form_input(FormFieldInputs in) {
  return vyx::component<FormFieldInputs>(
      "FormField", std::move(in), [](vyx::Signal<FormFieldInputs> inputs) -> vyx::RenderFn {
        return [inputs]() -> vyx::Element {
          const FormFieldInputs in = inputs.get();
          vyx::TextFieldProps props;
          props.placeholder = in.spec.placeholder;
          props.secure = in.spec.masked;
          vyx::Element input = text_field_style(vyx::text_input(in.value.get(), {}, std::move(props)), in.palette);
          if (in.failure_mark) {
            // The colour is set for both the plain and the focused border, so the mark stays
            // visible while the user is in the field correcting it.
            const vyx::ThemedColor marked = in.palette.red.scaled_alpha(0.8f);
            input.styles().border_color(marked).focused(vyx::Decoration().border(marked));
          }
          // The id and the focus item below both derive from the label, so two fields with the
          // same label would share them. "Mesh name" gives "join-mesh-name" here and "field:Mesh
          // name" below.
          input.id("join-" + field_slug(in.spec.label))
              .label(in.spec.label)
              .on(vyx::ViewEventKind::ChangeText, [on_input = in.on_input](const vyx::Value& v) {
                // An event that carries no readable text change is dropped, leaving the stored
                // value as it was.
                if (std::optional<vyx::TextChange> change = vyx::read_text_change(v)) on_input(change->text);
              });
          // Text fields take real keyboard focus and no activation keys;
          // nothing submits on Enter.
          return key_focus::make_focusable(std::move(input), "field:" + in.spec.label, [] {}, {},
                                           key_focus::never_captures(), key_focus::FocusVariant::Native);
        };
      });
}

TextInputHandler store_form_text(vyx::Signal<std::string> value) {
  return [value](const std::string& text) { value.set(text); };
}

// The line height that keeps a hint's lines at the same pitch in every font.
float hint_line_height(float size, uint16_t weight, float adwaita_factor, float other_factor) {
  // The result is a length, not a ratio: the corrected size times the factor for the font class.
  // With a corrected size of 11, the factors used by hint_text give about 14.1 for class 0 and
  // 13.0 for the others.
  const uint8_t font = view::font_class();
  return view::corrected_font_size(size, weight, font) * (font == 0 ? adwaita_factor : other_factor);
}

std::optional<ReplacementTarget> replacement_target_of(const std::optional<WorkflowProjection>& projection) {
  // No projection yet and a projection without an offer both mean there is no target, which
  // submit_action turns into a job that replaces nothing.
  if (!projection || !projection->replacement_offer) return std::nullopt;
  const ReplacementOffer& offer = *projection->replacement_offer;
  // An offer without a mesh names nothing the workflow would accept; the
  // empty instance makes it refuse rather than enroll a fresh membership.
  return ReplacementTarget{offer.instance.value_or(std::string()), offer.operation_id};
}

}  // namespace

// Works byte by byte and changes only the space and ASCII capitals, so UTF-8 sequences pass
// through intact. Each space gives its own dash: two in a row give two dashes, and an empty label
// gives an empty slug.
std::string field_slug(std::string_view label) {
  std::string slug;
  slug.reserve(label.size());
  for (char c : label) {
    if (c == ' ') {
      slug += '-';
    } else if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
    } else {
      slug += c;
    }
  }
  return slug;
}

vyx::Element form_text_field(FieldSpec spec, const view::Palette& palette, vyx::Signal<std::string> value) {
  return form_input(FormFieldInputs{std::move(spec), palette, value, false, store_form_text(value)});
}

void store_invite_link(const vyx::Signal<std::string>& value, const std::string& text,
                       const vyx::Sender<UiAction>& sender, const ProjectionValue& projection) {
  // An event that repeats the stored text is not an edit and must not dismiss the failure. The
  // reads are untracked because this runs as an event handler and should subscribe nothing to the
  // value or the projection.
  if (text != value.get_untracked()) {
    const std::optional<uint64_t> failure = projection.with_untracked([](const std::optional<WorkflowProjection>& p) {
      const auto* failed = p ? std::get_if<workflow::phase::Failed>(&p->enrollment_phase) : nullptr;
      return failed ? std::optional<uint64_t>(failed->id) : std::nullopt;
    });
    // Naming the failure by id ties the dismissal to the one seen at this edit. It is posted
    // before the new text is stored.
    if (failure) view::post_ui_action(sender, UiAction{workflow::ui_action::Carried{workflow::command::DismissFailure{*failure}}});
  }
  value.set(text);
}

vyx::Element invite_link_field(FieldSpec spec, const view::Palette& palette, vyx::Signal<std::string> value,
                               bool failure_mark, vyx::Sender<UiAction> sender, ProjectionValue projection) {
  // The handler keeps the projection signal rather than its present content, so each edit checks
  // the enrollment phase as it is then, not as it was when the field was built.
  TextInputHandler on_input = [value, sender = std::move(sender), projection](const std::string& text) {
    store_invite_link(value, text, sender, projection);
  };
  return form_input(FormFieldInputs{std::move(spec), palette, value, failure_mark, std::move(on_input)});
}

vyx::Element join_display_name_field(FieldSpec spec, const view::Palette& palette, vyx::Signal<std::string> value,
                                     bool failure_mark) {
  return form_input(FormFieldInputs{std::move(spec), palette, value, failure_mark, store_form_text(value)});
}

vyx::Element field_label(std::string text, const view::Palette& palette) {
  return vyx::column(vyx::Styles().padding(vyx::EdgeInsets{0, 0, 6, 0}))
      .child(vyx::text(std::move(text),
                       vyx::Styles().font_family(view::kFontStack).font_size(12).font_weight(600).color(
                           palette.text_secondary)));
}

vyx::Element labeled_field(std::string label, const view::Palette& palette, vyx::Element field) {
  return vyx::column().child(field_label(std::move(label), palette)).child(std::move(field));
}

vyx::Element hint_text(std::string text, const view::Palette& palette, bool centred) {
  vyx::Element hint = view::styled_text(std::move(text), 400, palette.text_secondary, 11);
  hint.styles().line_height(hint_line_height(11, 400, 1.2818f, 1.1818f));
  if (centred) hint.styles().text_align(2);
  return vyx::column(vyx::Styles().padding(vyx::EdgeInsets{8, 0, 0, 0})).child(std::move(hint));
}

MeshRequest create_request(const std::string& mesh_name, const std::string& display_name, bool custom_rendezvous,
                           const std::string& rendezvous_address, const std::string& rendezvous_password) {
  // Only the mesh name is trimmed; the display name goes in as typed. Without the custom choice
  // the rendezvous stays empty, and any address or password left in the form is ignored.
  mesh_request::Create create{std::string(trim_unicode_space(mesh_name)), display_name, std::nullopt};
  if (custom_rendezvous) create.rendezvous = CustomRendezvous{rendezvous_address, SecretString(rendezvous_password)};
  return create;
}

MeshRequest join_request(const std::string& display_name, const std::string& invite_link) {
  return mesh_request::Join{display_name, SecretString(invite_link)};
}

MeshRequest owner_request(bool keep_current_name, const std::string& mesh_name) {
  // An empty name in the request stands for keeping the current one, so whatever mesh_name holds
  // is ignored in that case.
  if (keep_current_name) return mesh_request::ReplaceOwner{std::nullopt};
  return mesh_request::ReplaceOwner{std::string(trim_unicode_space(mesh_name))};
}

// Checks the request first, then the workflow. A missing projection counts as disabled, so the
// button stays off until the workflow state is known. Submitting also needs a Ready lifecycle, no
// recovery running and no enrollment under way.
bool submit_disabled(const MeshRequest& request, const std::optional<WorkflowProjection>& projection,
                     bool replacement_confirmed) {
  if (!validate_mesh_request(request)) return true;
  if (!projection) return true;
  if (projection->lifecycle != workflow::Lifecycle::Ready || projection->recovery_running ||
      std::holds_alternative<workflow::phase::Enrolling>(projection->enrollment_phase)) {
    return true;
  }
  // An offer blocks the button until it is confirmed: offer present and unconfirmed gives true,
  // offer present and confirmed gives false. Without an offer the confirmation has no effect.
  return projection->replacement_offer && !replacement_confirmed;
}

UiAction submit_action(const std::optional<WorkflowProjection>& projection, MeshRequest request,
                       bool new_overlay_network, bool replacement_confirmed) {
  EnrollmentJob job;
  job.target = replacement_target_of(projection);
  job.request = std::move(request);
  job.new_overlay = new_overlay_network;
  // Confirmation alone is not enough. If it is still true when the projection has no offer, the
  // target is empty and replace stays false.
  job.replace = job.target.has_value() && replacement_confirmed;
  return UiAction{workflow::ui_action::Carried{workflow::command::Enrollment{std::move(job)}}};
}

vyx::Element submit_button(SubmitButtonSpec spec, const view::Palette& palette) {
  struct SubmitInputs {
    SubmitButtonSpec spec;
    view::Palette palette;
  };
  return vyx::component<SubmitInputs>(
      "SubmitButton", SubmitInputs{std::move(spec), palette}, [](vyx::Signal<SubmitInputs> inputs) -> vyx::RenderFn {
        // Shared by the memo, which tracks the signals read here, and by the keyboard path, which
        // calls it untracked. The request is rebuilt on every call, so the spec's request function
        // should be cheap and free of side effects.
        auto disabled_now = [inputs] {
          const SubmitInputs in = inputs.get();
          return submit_disabled(in.spec.request(), in.spec.projection.get(), in.spec.replacement_confirmed.get());
        };
        // Reduces all the form's signals to one bool compared by value, so the render below
        // depends on the answer and not on each keystroke.
        vyx::Memo<bool> disabled = vyx::create_memo<bool>(disabled_now, vyx::by_value<bool>());
        // A click reads the values as they are now and does not check again.
        std::function<void()> click = [inputs] {
          // The spec is read at the time of the press, so a label, sender or request function
          // replaced by a later render of the form is the one used.
          vyx::untrack([&] {
            const SubmitButtonSpec spec = inputs.get().spec;
            view::post_ui_action(spec.sender,
                                 submit_action(spec.projection.get(), spec.request(),
                                               spec.new_overlay_network && spec.new_overlay_network->get(),
                                               spec.replacement_confirmed.get()));
          });
        };
        // The key handler stays attached while the button is disabled, so it has to check for
        // itself. It evaluates the condition afresh instead of relying on the last rendered state.
        std::function<void()> activate = [disabled_now, click] {
          if (!vyx::untrack(disabled_now)) click();
        };
        return [inputs, disabled, click, activate]() -> vyx::Element {
          const SubmitInputs in = inputs.get();
          const bool off = disabled.get();
          vyx::Element button = vyx::row(vyx::Styles()
                                             .items_center()
                                             .justify_center()
                                             .min_width(160)
                                             .min_height(34)
                                             .padding_horizontal(16)
                                             .corner_radius(7)
                                             .background(in.palette.teal)
                                             .disabled(vyx::Decoration().alpha(0.45f)))
                                    .role("button")
                                    .label(in.spec.label)
                                    .disabled(off)
                                    .child(vyx::text(in.spec.label, vyx::Styles()
                                                                        .font_family(view::kFontStack)
                                                                        .font_size(13)
                                                                        .font_weight(600)
                                                                        .color(vyx::Color::rgb(255, 255, 255))));
          // This is where the pointer path is held back: a disabled button gets no press handler
          // at all, whereas the keyboard path is held back inside activate.
          if (!off) button.on_press(click);
          button = key_focus::make_focusable(std::move(button), "submit:" + in.spec.label, activate, {"space"},
                                             key_focus::never_captures(), key_focus::FocusVariant::Plain);
          return vyx::row(vyx::Styles().justify_center().padding(vyx::EdgeInsets{4, 0, 0, 0}))
              .child(std::move(button));
        };
      });
}

}  // namespace corvanta::app::pages
