/*
 * Builds the create, join and owner-replacement fields and swaps them as the projection or the tab
 * choice changes. create_join_form packs its arguments into one CreateJoinFormInputs, which the
 * nested components copy, and two memos reduce the projection to a mode and a marked input. The
 * render function picks a builder by that mode. Each builder binds inputs to the form's signals
 * and gives its submit button a closure that turns the current values into a request, so nothing
 * typed is kept here.
 */
#include "src/app/pages/create_join_form.hpp"

#include "src/app/pages/form_fields.hpp"
#include "src/app/pages/join_failure_panel.hpp"
#include "src/app/pages/replacement_confirm.hpp"

namespace corvanta::app::pages {
namespace {

// The builders take this by reference, but component closures outlive the builder call and so
// capture a copy. A copied signal still refers to the same value, so the copies stay in step with
// the form.
struct CreateJoinFormInputs {
  vyx::Sender<UiAction> sender;
  vyx::Signal<std::optional<WorkflowProjection>> projection;
  view::Palette palette;
  CreateJoinFormState form;
};

// The gap of 16 separates whole groups. A label, input and hint that belong together go into a
// column of their own first, so the gap doesn't split them.
vyx::Element create_join_stack() { return vyx::column(vyx::Styles().gap(16)); }

// Asks only for the name and the overlay choice. The mesh to replace is not an input here; it
// comes from the recorded offer.
vyx::Element owner_replacement_fields(const CreateJoinFormInputs& in) {
  const CreateJoinFormState& form = in.form;
  vyx::Element stack = create_join_stack();
  // While this is ticked the typed name is ignored: owner_request(true, "kept") yields a
  // ReplaceOwner without a name, whatever the hidden field holds.
  stack.child(checkbox_row(form.keep_current_name, "Keep current name", "Keep current name", in.palette));
  // Its own part, so that ticking the box leaves the rest of the form alone;
  // the name's text stays in the form while the field is hidden.
  stack.child(vyx::component("OwnerMeshName", [in]() -> vyx::RenderFn {
    // The box is read in this inner function, which runs again on a change, so only this component
    // is rebuilt.
    return [in]() -> vyx::Element {
      if (in.form.keep_current_name.get()) return vyx::empty();
      // Shares form.mesh_name and the id "join-mesh-name" with the create fields, so a name typed
      // there shows up here too.
      return form_text_field(FieldSpec{"Mesh name", "New mesh name"}, in.palette, in.form.mesh_name);
    };
  }));
  stack.child(checkbox_row(form.new_overlay_network, "Assign a new overlay network. Every overlay IP changes.",
                           "Assign a new overlay network", in.palette));
  // The one mode that passes the overlay signal. The other two pass nullopt, and a job posted from
  // the create fields then has new_overlay false.
  stack.child(submit_button(SubmitButtonSpec{"Make owner", in.sender, in.projection, form.replacement_confirmed,
                                             form.new_overlay_network,
                                             [form] {
                                               // Read when the closure is called, not when the
                                               // button is built, so the latest text counts.
                                               return owner_request(form.keep_current_name.get(),
                                                                    form.mesh_name.get());
                                             }},
                            in.palette));
  stack.child(hint_text("Keeps this device's identity, display name, rendezvous and password.", in.palette, true));
  return stack;
}

// The checkbox sits outside the inner component, so ticking it replaces what is below it but not
// the box itself.
vyx::Element rendezvous_group(const CreateJoinFormInputs& in) {
  return vyx::column()
      .child(field_label("Rendezvous", in.palette))
      .child(checkbox_row(in.form.custom_rendezvous, "Use custom rendezvous", "Use custom rendezvous", in.palette))
      .child(vyx::component("RendezvousChoice", [in]() -> vyx::RenderFn {
        return [in]() -> vyx::Element {
          // Unticking hides the fields without clearing their signals, so ticking again brings the
          // typed address and password back.
          if (!in.form.custom_rendezvous.get()) {
            return hint_text("Corvanta (default) — introduces peers and relays bytes; it never sees your traffic.",
                             in.palette);
          }
          // The trailing true in the password's FieldSpec masks its input; the address stays
          // readable.
          return vyx::column(vyx::Styles().gap(10).padding(vyx::EdgeInsets{10, 0, 0, 0}))
              .child(form_text_field(FieldSpec{"Rendezvous address", "corvanta://host:6800"}, in.palette,
                                     in.form.rendezvous_address))
              .child(form_text_field(FieldSpec{"Rendezvous password", "Password", true}, in.palette,
                                     in.form.rendezvous_password));
        };
      }));
}

vyx::Element create_mode_fields(const CreateJoinFormInputs& in) {
  const CreateJoinFormState& form = in.form;
  vyx::Element stack = create_join_stack();
  stack.child(vyx::column()
                  .child(labeled_field("Mesh name", in.palette,
                                       form_text_field(FieldSpec{"Mesh name", "home"}, in.palette, form.mesh_name)))
                  .child(hint_text("Yours to pick — two meshes can share a name and still never see each other.",
                                   in.palette)));
  stack.child(rendezvous_group(in));
  stack.child(labeled_field("Display name", in.palette,
                            form_text_field(FieldSpec{"Display name", "This device"}, in.palette, form.display_name)));
  // An empty optional in place of the overlay signal: a new mesh has no overlay network to
  // replace.
  stack.child(submit_button(SubmitButtonSpec{"Create mesh", in.sender, in.projection, form.replacement_confirmed,
                                             std::nullopt,
                                             [form] {
                                               return create_request(form.mesh_name.get(), form.display_name.get(),
                                                                     form.custom_rendezvous.get(),
                                                                     form.rendezvous_address.get(),
                                                                     form.rendezvous_password.get());
                                             }},
                            in.palette));
  stack.child(hint_text("Add your other devices later with Invite, from the Peers list.", in.palette, true));
  return stack;
}

// Both panels of the join fields get the same inputs and differ only in position, by which each
// can tell whether the failure belongs at its place.
JoinFailureInputs join_failure_inputs_at(const CreateJoinFormInputs& in, uint8_t position) {
  return JoinFailureInputs{in.sender,          in.projection,          in.form.display_name, in.form.invite_link,
                           in.form.replacement_confirmed, in.palette, position};
}

// The input a failed join concerns is marked exactly; one that concerns
// neither marks nothing.
bool join_failure_marks(const std::optional<WorkflowProjection>& projection, JoinRemedy remedy) {
  // Null without a projection and in any phase other than Failed, so the remedy is read only from
  // a real failure.
  const auto* failed = projection ? std::get_if<workflow::phase::Failed>(&projection->enrollment_phase) : nullptr;
  return failed && failed->text.remedy == remedy;
}

// An empty `marked` equals neither remedy in the comparisons below, so both inputs then keep their
// usual border.
vyx::Element join_mode_fields(const CreateJoinFormInputs& in, std::optional<JoinRemedy> marked) {
  const CreateJoinFormState& form = in.form;
  vyx::Element stack = create_join_stack();
  stack.child(vyx::column()
                  .child(labeled_field("Invite link", in.palette,
                                       invite_link_field(FieldSpec{"Invite link", "corvanta://…"}, in.palette,
                                                         form.invite_link, marked == JoinRemedy::NewInviteLink,
                                                         in.sender, in.projection)))
                  .child(hint_text("From another device: Invite → Show link, or scan its QR code.", in.palette))
                  .child(join_failure_panel(join_failure_inputs_at(in, kFailureAtInviteLink))));
  // The panel in this group also takes a failure that concerns neither input, so such a failure is
  // still shown, though nothing is marked.
  stack.child(vyx::column()
                  .child(labeled_field("Display name", in.palette,
                                       join_display_name_field(FieldSpec{"Display name", "This device"}, in.palette,
                                                               form.display_name, marked == JoinRemedy::NewName)))
                  .child(join_failure_panel(join_failure_inputs_at(in, kFailureAtDisplayName))));
  stack.child(submit_button(SubmitButtonSpec{"Join", in.sender, in.projection, form.replacement_confirmed, std::nullopt,
                                             [form] {
                                               // Neither text is trimmed: " d " and " link " reach
                                               // the request with their spaces.
                                               return join_request(form.display_name.get(), form.invite_link.get());
                                             }},
                            in.palette));
  stack.child(hint_text("Redeems the invite once, then reconnects offline on every launch.", in.palette, true));
  return stack;
}

}  // namespace

// An owner offer wins over the tab choice. Any other offer leaves the choice to `join_selected`,
// so whoever records a rejoin must also set that signal for the join fields to appear.
CreateJoinMode create_join_mode(const std::optional<WorkflowProjection>& projection, bool join_selected) {
  if (projection && projection->replacement_offer && projection->replacement_offer->owner) {
    return CreateJoinMode::OwnerReplacement;
  }
  return join_selected ? CreateJoinMode::Join : CreateJoinMode::Create;
}

vyx::Element create_join_form(vyx::Sender<UiAction> sender, vyx::Signal<std::optional<WorkflowProjection>> projection,
                              const view::Palette& palette, CreateJoinFormState form) {
  CreateJoinFormInputs in{std::move(sender), projection, palette, std::move(form)};
  return vyx::component("CreateJoinForm", [in]() -> vyx::RenderFn {
    // The form rebuilds only when its mode or the marked input changes, never
    // for a keystroke or an unrelated projection.
    auto mode = vyx::create_memo<CreateJoinMode>(
        [in] {
          const bool join = in.form.join_selected.get();
          return in.projection.with(
              [&](const std::optional<WorkflowProjection>& p) { return create_join_mode(p, join); });
        },
        vyx::by_value<CreateJoinMode>());
    // Neither is left out of the loop, so it gives the same empty result as no failure at all, and
    // moving between the two doesn't rebuild the form. A failure has one remedy, so the order of
    // the loop doesn't matter.
    auto marked = vyx::create_memo<std::optional<JoinRemedy>>(
        [projection = in.projection] {
          return projection.with([](const std::optional<WorkflowProjection>& p) -> std::optional<JoinRemedy> {
            for (JoinRemedy remedy : {JoinRemedy::NewInviteLink, JoinRemedy::NewName}) {
              if (join_failure_marks(p, remedy)) return remedy;
            }
            return std::nullopt;
          });
        },
        vyx::by_value<std::optional<JoinRemedy>>());
    // `marked` is read only in the Join case; the other modes have no input to mark.
    return [in, mode, marked]() -> vyx::Element {
      switch (mode.get()) {
        case CreateJoinMode::OwnerReplacement:
          return owner_replacement_fields(in);
        case CreateJoinMode::Join:
          return join_mode_fields(in, marked.get());
        case CreateJoinMode::Create:
          break;
      }
      return create_mode_fields(in);
    };
  });
}

}  // namespace corvanta::app::pages
