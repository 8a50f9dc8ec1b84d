#pragma once
// The create-and-join form's pieces: its fields, their labels and hints, and
// the submit buttons that turn the form's values into an enrollment. A field
// never submits and never shows a validation message: a request the checks
// refuse only keeps its button disabled.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/mesh_request.hpp"
#include "src/app/view/palette.hpp"
#include "src/app/workflow/ui_action.hpp"
#include "src/app/workflow/workflow_projection.hpp"
#include "vyx/element/element.hpp"
#include "vyx/engine/channel.hpp"
#include "vyx/reactive/signal.hpp"

namespace corvanta::app::pages {

using ProjectionValue = vyx::Signal<std::optional<workflow::WorkflowProjection>>;

// The label lower-cased with spaces as dashes: "Mesh name" gives "mesh-name".
std::string field_slug(std::string_view label);

struct FieldSpec {
  std::string label;  // accessible label, focus item "field:<label>", id "join-<slug>"
  std::string placeholder;
  bool masked = false;
};

vyx::Element form_text_field(FieldSpec spec, const view::Palette& palette, vyx::Signal<std::string> value);
// Editing the link while a failed join shows dismisses that failure first.
vyx::Element invite_link_field(FieldSpec spec, const view::Palette& palette, vyx::Signal<std::string> value,
                               bool failure_mark, vyx::Sender<workflow::UiAction> sender, ProjectionValue projection);
vyx::Element join_display_name_field(FieldSpec spec, const view::Palette& palette, vyx::Signal<std::string> value,
                                     bool failure_mark);

// What the invite link's input handler does with a new text.
void store_invite_link(const vyx::Signal<std::string>& value, const std::string& text,
                       const vyx::Sender<workflow::UiAction>& sender, const ProjectionValue& projection);

vyx::Element field_label(std::string text, const view::Palette& palette);
vyx::Element labeled_field(std::string label, const view::Palette& palette, vyx::Element field);
vyx::Element hint_text(std::string text, const view::Palette& palette, bool centred = false);

// The requests the three buttons build from the form's values.
MeshRequest create_request(const std::string& mesh_name, const std::string& display_name, bool custom_rendezvous,
                           const std::string& rendezvous_address, const std::string& rendezvous_password);
MeshRequest join_request(const std::string& display_name, const std::string& invite_link);
MeshRequest owner_request(bool keep_current_name, const std::string& mesh_name);

// Whether a submit button with `request` is disabled now.
bool submit_disabled(const MeshRequest& request, const std::optional<workflow::WorkflowProjection>& projection,
                     bool replacement_confirmed);

// The enrollment a submit button posts: the recorded replacement as its
// target, `replace` only for a confirmed one.
workflow::UiAction submit_action(const std::optional<workflow::WorkflowProjection>& projection, MeshRequest request,
                                 bool new_overlay_network, bool replacement_confirmed);

struct SubmitButtonSpec {
  std::string label;
  vyx::Sender<workflow::UiAction> sender;
  ProjectionValue projection;
  vyx::Signal<bool> replacement_confirmed;
  std::optional<vyx::Signal<bool>> new_overlay_network;  // "Make owner" only
  // Reads the form's values (tracked when the caller tracks).
  std::function<MeshRequest()> request;
};

vyx::Element submit_button(SubmitButtonSpec spec, const view::Palette& palette);

}  // namespace corvanta::app::pages
