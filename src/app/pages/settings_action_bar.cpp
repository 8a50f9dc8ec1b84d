/*
 * Turns the current projection and the page's validation messages into the bar's message, its
 * button states and the actions behind them, and builds the password Clear button the same way. A
 * live component narrows the projection signal to a slice through a memo; each render then reads
 * that slice, works out why a button is blocked, and attaches an action only where nothing blocks
 * it. The plain functions keep no state, so they give the same answer for a slice as for the full
 * projection. Clicks post to the sender and leave the projection alone.
 */
#include "src/app/pages/settings_action_bar.hpp"

#include <utility>

#include "core/base/secret.hpp"
#include "src/app/pages/page_builders.hpp"
#include "src/app/pages/settings_rows.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/icons.hpp"
#include "vyx/reactive/scope.hpp"

namespace corvanta::app::pages {
namespace {

namespace mesh_action = workflow::mesh_action;
using workflow::SettingsOutcome;

// Leave carries no action and shows this reason in every state, so it stays disabled.
constexpr const char* kLeaveUnavailable = "Leaving a mesh is not available in this Linux build yet.";
// The entry's `service_managed` flag picks between these two hints; a mesh without an entry gets
// this one.
constexpr const char* kApplyHint = "Applies access levels at once; other changes restart this mesh";
constexpr const char* kApplyHintServiceManaged =
    "Applies access levels at once; other changes take effect when the service restarts";

// Null when there is no projection, no chosen mesh, or no entry for it. The pointer leads into
// `projection`, so it must not outlive that object or a change to its map.
const workflow::SettingsEditState* settings_bar_entry(const std::optional<WorkflowProjection>& projection,
                                                      const std::optional<std::string>& mesh_id) {
  if (!projection || !mesh_id) return nullptr;
  const auto entry = projection->settings_edits.find(*mesh_id);
  return entry == projection->settings_edits.end() ? nullptr : &entry->second;
}

// An empty result leaves a button without an action. A missing mesh id ends here; with an id,
// `membership_edit_guard` decides.
std::optional<UiAction> settings_bar_guard(const std::optional<WorkflowProjection>& projection,
                                           const std::optional<std::string>& mesh_id, workflow::MeshActionKind kind) {
  if (!mesh_id) return std::nullopt;
  return membership_edit_guard(projection, *mesh_id, std::move(kind));
}

// Only what the bar and the Clear button read of a projection: its
// readiness and the chosen mesh's entry. Polls that change nothing else
// leave the bar as it is, with its focus and hover.
std::optional<WorkflowProjection> settings_bar_slice(const std::optional<WorkflowProjection>& projection,
                                                     const std::optional<std::string>& mesh_id) {
  // Keeps "no projection yet" apart from "projection without this mesh", because the block reasons
  // differ for the two.
  if (!projection) return std::nullopt;
  WorkflowProjection slice;
  slice.lifecycle = projection->lifecycle;
  // A non-null entry implies that `mesh_id` holds a value, so it can be dereferenced below.
  // Without an entry the slice's map stays empty, and later lookups give null just as they would
  // on the full projection.
  if (const workflow::SettingsEditState* entry = settings_bar_entry(projection, mesh_id)) {
    slice.settings_edits.emplace(*mesh_id, *entry);
  }
  return slice;
}

// The slice is compared by value, so a new projection with an equal slice does not rerun what
// reads the memo. A field newly read by the bar or the Clear button must also be copied in
// `settings_bar_slice`, or it will show its default.
vyx::Memo<std::optional<WorkflowProjection>> settings_bar_slice_memo(
    vyx::Signal<std::optional<WorkflowProjection>> projection, std::optional<std::string> mesh_id) {
  return vyx::create_memo<std::optional<WorkflowProjection>>(
      [projection, mesh_id] {
        return projection.with([&](const std::optional<WorkflowProjection>& now) { return settings_bar_slice(now, mesh_id); });
      },
      vyx::by_value<std::optional<WorkflowProjection>>());
}

vyx::Element settings_bar_message_line(const std::string& message, const view::Palette& palette) {
  // The whole text has to match: "Saved." is information, while the same words with a trailing
  // space are drawn as a warning in red with an icon.
  const bool information = message == kSettingsSavedForRestart || message == kSettingsSaved;
  // Growing from a zero basis lets the line take the free width and leaves the buttons at the end;
  // the zero minimum width lets a long message shrink.
  vyx::Element line = vyx::row(vyx::Styles().items_center().gap(6).grow(1).shrink(1).basis(0).min_width(0));
  if (!information) line.child(view::icon_svg("warning", palette.red, 12));
  vyx::Element text = settings_note_text(message, information ? palette.text_secondary : palette.red);
  text.styles().grow(1).shrink(1).basis(0).min_width(0);
  return line.child(std::move(text));
}

}  // namespace

std::optional<std::string> settings_outcome_text(const workflow::SettingsEditState& entry) {
  switch (entry.outcome) {
    case SettingsOutcome::None:
      return std::nullopt;
    // A clean save returns nothing, which leaves room for the "Saved." notice. With a password
    // whose status is `Locked` the warning appears; with no password, `Unavailable` is ignored.
    case SettingsOutcome::Saved: {
      // Without a password there was nothing for the secret store to keep.
      const bool password_not_cached = entry.has_password && entry.password_status != PasswordCacheStatus::Stored;
      if (!entry.cache_failed && !password_not_cached) return std::nullopt;
      return "Saved with a cache warning. The config write committed.";
    }
    case SettingsOutcome::ChangedElsewhere:
      return "Settings changed elsewhere. Reload discards these edits; Reapply keeps them.";
    case SettingsOutcome::MembershipChanged:
      return "The membership changed or was removed. Reload before editing it again.";
    case SettingsOutcome::PartiallyApplied:
      return "Partially applied. Live access changed, but settings need reconciliation.";
  }
  // Each case above returns, so this answers only for a value that none of them names.
  return std::nullopt;
}

// These outcomes bring Reload and Reapply into the bar, whatever message is shown at the time.
bool settings_outcome_needs_attention(SettingsOutcome outcome) {
  return outcome == SettingsOutcome::ChangedElsewhere || outcome == SettingsOutcome::MembershipChanged ||
         outcome == SettingsOutcome::PartiallyApplied;
}

std::optional<std::string> settings_block_reason(const std::optional<WorkflowProjection>& projection,
                                                 const std::optional<std::string>& mesh_id) {
  // A missing id means "no longer listed" only once a projection exists. Before that, an empty id
  // is passed on so that the reason comes from the missing projection.
  if (projection && !mesh_id) return "This membership is no longer listed.";
  return membership_block_reason(projection, mesh_id.value_or(std::string()));
}

std::optional<std::string> settings_bar_message(const std::optional<WorkflowProjection>& projection,
                                                const std::optional<std::string>& mesh_id,
                                                const ValidationMessages& messages) {
  // Validation messages hide everything else, even while the mesh is busy. A bad mesh name and a
  // bad MTU are joined with one space, the name's message first.
  if (!messages.empty()) {
    std::string joined;
    for (const auto& [label, message] : messages) {
      if (!joined.empty()) joined += ' ';
      joined += message;
    }
    return joined;
  }
  const workflow::SettingsEditState* entry = settings_bar_entry(projection, mesh_id);
  if (!entry) return std::nullopt;
  // The status text hides the outcome's text, but the outcome still decides whether Reload and
  // Reapply are shown.
  if (!entry->status_text.empty()) return entry->status_text;
  if (std::optional<std::string> outcome = settings_outcome_text(*entry)) return outcome;
  // Checked after the outcome, so that a cache warning is not covered by a plain "Saved.".
  if (entry->save_confirmed) return std::string(kSettingsSaved);
  return std::nullopt;
}

vyx::Element settings_action_bar(const std::optional<WorkflowProjection>& projection,
                                 const std::optional<std::string>& mesh_id, const view::Palette& palette,
                                 vyx::Sender<UiAction> sender, ReloadResets resets) {
  const workflow::SettingsEditState* entry = settings_bar_entry(projection, mesh_id);
  const ValidationMessages messages = resets.validation_messages.get();
  const std::optional<std::string> membership_reason = settings_block_reason(projection, mesh_id);
  // The reasons build on each other: membership first, then invalid rows, then, for Apply alone, a
  // draft without changes. A busy mesh with an invalid MTU therefore reports the busy reason on
  // both buttons, and an unchanged draft blocks Apply but not Save.
  std::optional<std::string> save_reason = membership_reason;
  if (!save_reason && !messages.empty()) save_reason = "Fix the highlighted settings first.";
  std::optional<std::string> apply_reason = save_reason;
  if (!apply_reason && entry && !entry->has_changes) apply_reason = "No changes since the last apply.";

  vyx::Element row = vyx::row(vyx::Styles().items_center().gap(10).padding(vyx::EdgeInsets{15.5f, 24, 16, 24}));
  if (std::optional<std::string> message = settings_bar_message(projection, mesh_id, messages)) {
    row.child(settings_bar_message_line(*message, palette));
  } else {
    // An empty growing view takes the message's place, so the buttons do not move when a message
    // comes or goes.
    row.child(vyx::view(vyx::Styles().grow(1).shrink(1)));
  }
  if (entry && settings_outcome_needs_attention(entry->outcome)) {
    row.child(reload_button(settings_bar_guard(projection, mesh_id, mesh_action::Reload{}), sender, palette, resets));
    // Blocked by the membership reason alone: invalid rows stop Save and Apply but not Reapply.
    row.child(view::action_button(
        view::ButtonSpec{settings_bar_guard(projection, mesh_id, mesh_action::ReloadKeepingEdits{}), "Reapply",
                         std::nullopt, palette.teal, membership_reason, view::ButtonSize::Medium},
        sender, false));
  }
  row.child(mesh_header_button(view::ButtonSpec{std::nullopt, "Leave", std::nullopt, palette.red,
                                                std::string(kLeaveUnavailable), view::ButtonSize::Medium},
                               std::string(), sender, vyx::Styles().no_shrink()));
  const std::string apply_hint = entry && entry->service_managed ? kApplyHintServiceManaged : kApplyHint;
  // The guard sees the projection but not the validation messages or the unchanged draft, so any
  // reason found above must also withhold the action. Save below does the same.
  row.child(mesh_header_button(
      view::ButtonSpec{apply_reason ? std::nullopt : settings_bar_guard(projection, mesh_id, mesh_action::Apply{}),
                       "Apply", std::nullopt, palette.teal, apply_reason, view::ButtonSize::Medium},
      apply_hint, sender, vyx::Styles().no_shrink()));
  row.child(view::action_button(
      view::ButtonSpec{save_reason ? std::nullopt : settings_bar_guard(projection, mesh_id, mesh_action::Save{}),
                       "Save", std::nullopt, palette.blue, save_reason, view::ButtonSize::Medium},
      sender, false));
  return vyx::column()
      .id("settings-action-bar")
      .child(vyx::view(vyx::Styles().height(1).no_shrink().background(palette.separator)))
      .child(std::move(row));
}

vyx::Element live_settings_action_bar(const SettingsPageState& state) {
  return vyx::component("SettingsActionBar", [state]() -> vyx::RenderFn {
    // The memo is made once in the component's setup; the inner function runs for each render and
    // only reads it.
    auto slice = settings_bar_slice_memo(state.projection, state.mesh_id);
    return [state, slice]() -> vyx::Element {
      return settings_action_bar(slice.get(), state.mesh_id, state.palette, state.sender,
                                 ReloadResets{state.validation_messages, state.edit_generation});
    };
  });
}

vyx::Element clear_password_button(std::optional<std::string> mesh_id, vyx::ThemedColor tone,
                                   vyx::Sender<UiAction> sender,
                                   vyx::Signal<std::optional<WorkflowProjection>> projection,
                                   vyx::Signal<uint64_t> cleared) {
  return vyx::component("ClearPasswordButton", [mesh_id = std::move(mesh_id), tone, sender, projection,
                                                cleared]() -> vyx::RenderFn {
    auto slice = settings_bar_slice_memo(projection, mesh_id);
    return [mesh_id, tone, sender, slice, cleared]() -> vyx::Element {
      const std::optional<WorkflowProjection> now = slice.get();
      // A mesh without a password has none to clear.
      const workflow::SettingsEditState* entry = settings_bar_entry(now, mesh_id);
      // Only an entry that says it has no password hides the button. Without an entry the button
      // stays, disabled with its block reason.
      if (entry && !entry->has_password) return vyx::view();
      std::optional<UiAction> clear = settings_bar_guard(
          now, mesh_id, mesh_action::EditSetting{setting_edit::RendezvousPassword{SecretString(std::string())}});
      // Read before `clear` is moved into the click handler below.
      const bool enabled = clear.has_value();
      // The handler posts a copy of the action, so a second click before the next render still has
      // one to post.
      std::function<void()> click = [sender, cleared, clear = std::move(clear)] {
        if (!clear) return;
        cleared.update([](uint64_t& count) { ++count; });
        view::post_ui_action(sender, *clear);
      };
      vyx::Element button = view::labeled_button("Clear", std::nullopt, tone, view::ButtonSize::Small, enabled,
                                                 settings_block_reason(now, mesh_id), std::move(click), false);
      // Its distance from the field: a mesh without a password has neither.
      button.styles().margin(vyx::EdgeInsets{0, 0, 0, 8});
      return button;
    };
  });
}

}  // namespace corvanta::app::pages
