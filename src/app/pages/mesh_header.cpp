/*
 * Draws the header of the current mesh in three lines: names with role badge and gear, status with
 * uptime and address, and the buttons that fit the mesh's state. The line builders take a plain
 * row and projection and subscribe to nothing. mesh_header puts them together once, while
 * live_mesh_header runs them from signals. There, each line gets a memo of what it depends on and
 * its own component, so a change rebuilds only the lines whose memo changed. Anything new that a
 * line reads must therefore also reach that line's memo.
 */
#include "src/app/pages/mesh_header.hpp"

#include <utility>
#include <vector>

#include "src/app/key_focus/key_focus.hpp"
#include "src/app/pages/page_builders.hpp"
#include "src/app/pages/peer_list.hpp"
#include "src/app/view/activation.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"

namespace corvanta::app::pages {
namespace {

using workflow::MeshRow;
using workflow::MeshRowStatus;

constexpr const char* kLegacyInviteReason = "A mesh that predates the member list can't invite devices.";
constexpr const char* kStopUnderWay = "The mesh is stopping.";

// Gives an action only if the projection has a settings entry for the mesh and that entry isn't
// legacy; in all other cases the button has nothing to post and is shown as unavailable.
std::optional<UiAction> invite_action(const MeshRow& row, const std::optional<WorkflowProjection>& projection) {
  if (!projection) return std::nullopt;
  const auto edit = projection->settings_edits.find(row.instance);
  // The test for a missing entry has to come first, since the second half reads through the
  // iterator.
  if (edit == projection->settings_edits.end() || edit->second.legacy) return std::nullopt;
  return UiAction{workflow::ui_action::Carried{workflow::command::OpenInvite{row.instance}}};
}

// Buttons share the row's width equally.
vyx::Styles header_button_share() { return vyx::Styles().grow(1).shrink(1).basis(0).min_width(0); }

vyx::Element header_title_line(const MeshRow& row, const view::Palette& palette, vyx::Sender<UiAction> sender) {
  // Each name stays on one line. When both do not fit, each keeps up to
  // 40 % of the group before either gives way, and what is cut ends with
  // an ellipsis; the hint holds both names whole.
  const std::string device_name = row.device_name.empty() ? "This computer" : row.device_name;
  vyx::Element mesh = view::styled_text(row.display_name, 400, palette.text_secondary, 15);
  mesh.styles().single_line().shrink(1).keep_width_percent(40);
  vyx::Element device = view::styled_text(device_name, 700, palette.text_primary, 17);
  device.styles().single_line().shrink(1).keep_width_percent(40);
  vyx::Element separator = view::styled_text("  /  ", 400, palette.text_primary.scaled_alpha(75.0f / 255.0f), 15);
  // The separator keeps its full width, so that any shortage of space is taken from the two names.
  separator.styles().no_shrink();
  vyx::Element names =
      vyx::row(vyx::Styles().items_center()).child(std::move(mesh)).child(std::move(separator)).child(std::move(device));
  // The wrapper must be allowed to shrink as well, or the names inside it would never be cut. A
  // row without a device name gets a hint such as "Home / This computer".
  names = help_hint(std::move(names), row.display_name + " / " + device_name, palette,
                    vyx::Styles().min_width(0).shrink(1));

  const std::string settings_hint = "Settings for " + row.display_name;
  // One activation serves both the press and the keyboard focus wrapper below, so both ways of
  // using the gear do the same.
  view::Activation open_settings = view::navigate_activation(sender, kSettingsPage);
  vyx::Element gear = vyx::view(vyx::Styles()
                                    .size(28, 28)
                                    .corner_radius(9999)
                                    .items_center()
                                    .justify_center()
                                    .hovered(vyx::Decoration().background_color(palette.hover_fill))
                                    .pressed(vyx::Decoration().background_color(palette.hover_fill)))
                          .role("button")
                          .label(settings_hint)
                          .on_press(open_settings)
                          .child(view::icon_svg("gear", palette.text_secondary, 16));
  gear = key_focus::make_focusable(std::move(gear), "Settings", open_settings, {"space"},
                                   key_focus::never_captures(), key_focus::FocusVariant::Plain);

  // The gear is 28 high in a row of 20, so a top of -4 centres it: (28 - 20) / 2 = 4. It is placed
  // absolutely and takes no room in the row; the padding of 36 keeps names and badge out from
  // under it.
  return vyx::row(vyx::Styles().items_center().gap(8).height(20).padding(vyx::EdgeInsets{0, 36, 0, 0}))
      .child(std::move(names))
      .child(view::role_badge(row.role_text, true, palette))
      .child(help_hint(std::move(gear), settings_hint, palette, vyx::Styles().absolute().right(-7).top(-4)));
}

// The uptime and the address each bring their own leading dot, so leaving one out never leaves a
// stray separator behind.
vyx::Element header_status_line(const MeshRow& row, const view::Palette& palette, vyx::Sender<UiAction> sender) {
  vyx::Element line = vyx::row(vyx::Styles().items_center().height(15).gap(5));
  line.child(view::styled_text(row.status_text, 500, mesh_status_colour(row, palette), 12.5f));
  if (!row.uptime_text.empty()) {
    line.child(view::styled_text("·", 500, palette.text_tertiary, 12.5f));
    line.child(view::styled_text(row.uptime_text, 500, palette.text_secondary, 12.5f));
  }
  if (overlay_address_shown(row)) {
    line.child(view::styled_text("·", 500, palette.text_tertiary, 12.5f));
    line.child(copy_button(row.address_text, std::nullopt, "Copy this computer's overlay IP", 500, 12, palette,
                           std::move(sender)));
  }
  return line;
}

// Turns the choice made by header_buttons into real buttons. The sender is copied for each one, as
// the loop may need it again.
vyx::Element header_action_row(const MeshRow& row, const view::Palette& palette, vyx::Sender<UiAction> sender,
                               const std::optional<WorkflowProjection>& projection) {
  const std::optional<std::string> reason = membership_block_reason(projection, row.instance);
  vyx::Element actions = vyx::row(vyx::Styles().gap(8));
  for (HeaderButton which : header_buttons(row)) {
    view::ButtonSpec spec;
    spec.size = view::ButtonSize::Medium;
    switch (which) {
      case HeaderButton::Start:
      case HeaderButton::Stop: {
        const bool start = which == HeaderButton::Start;
        spec.label = start ? "Start" : "Stop";
        spec.icon = start ? "play" : "stop";
        spec.colour = start ? palette.green : palette.red;
        spec.action = start ? membership_edit_guard(projection, row.instance, workflow::mesh_action::Start{})
                            : membership_edit_guard(projection, row.instance, workflow::mesh_action::Stop{});
        spec.disabled_reason = reason;
        // The Stop button stays in place while the mesh stops, but without an action, and its
        // reason replaces the one worked out above.
        if (row.stopping) {
          // A second Stop would change nothing: the one under way decides.
          spec.action.reset();
          spec.disabled_reason = kStopUnderWay;
        }
        actions.child(vyx::column(header_button_share()).child(view::action_button(std::move(spec), sender, false)));
        break;
      }
      case HeaderButton::Invite:
        spec.label = "Invite";
        spec.icon = "person-plus";
        spec.colour = palette.teal;
        spec.action = invite_action(row, projection);
        spec.disabled_reason = kLegacyInviteReason;
        actions.child(mesh_header_button(std::move(spec), "Invite a device to " + row.display_name, sender,
                                         header_button_share()));
        break;
    }
  }
  return actions;
}

}  // namespace

// The order of the tests matters. A stopping or starting mesh can only be stopped, whatever its
// other fields say, and a failed one can be retried or stopped. After that, unhealthy with an
// empty uptime means not running and offers Start; unhealthy with "00:00:09" counts as running and
// gets Invite and Stop.
std::vector<HeaderButton> header_buttons(const MeshRow& row) {
  if (row.stopping || row.status == MeshRowStatus::Starting) return {HeaderButton::Stop};
  if (row.status == MeshRowStatus::Failed) return {HeaderButton::Start, HeaderButton::Stop};
  if (!row.healthy && row.uptime_text.empty()) return {HeaderButton::Start};
  return {HeaderButton::Invite, HeaderButton::Stop};
}

// Follows the same order as header_buttons, so colour and buttons agree. An unhealthy mesh is
// amber while it has an uptime and plain secondary text once it has none.
vyx::ThemedColor mesh_status_colour(const MeshRow& row, const view::Palette& palette) {
  if (row.stopping || row.status == MeshRowStatus::Starting) return palette.blue;
  if (row.status == MeshRowStatus::Failed) return palette.red;
  if (row.healthy) return palette.green;
  if (row.uptime_text.empty()) return palette.text_secondary;
  return palette.amber;
}

bool overlay_address_shown(const MeshRow& row) { return !row.address_text.empty() && routable_overlay(row); }

// Builds the header once from fixed values. live_mesh_header repeats the padding and gap, so the
// two need the same change to keep looking alike.
vyx::Element mesh_header(const MeshRow& row, const view::Palette& palette, vyx::Sender<UiAction> sender,
                         const std::optional<WorkflowProjection>& projection) {
  return vyx::column(vyx::Styles().padding(vyx::EdgeInsets{12, 14, 14, 14}).gap(10))
      .child(header_title_line(row, palette, sender))
      .child(header_status_line(row, palette, sender))
      .child(header_action_row(row, palette, sender, projection));
}

namespace {

// The current row without its peers: all the header reads of it.
std::optional<MeshRow> header_row_of(const MeshList& list) {
  const MeshRow* row = current_mesh_row(list);
  if (!row) return std::nullopt;
  // Copied field by field, so that a change among the peers leaves the copy equal and redraws
  // nothing. A field that the header starts to read must be added here, or the live header will
  // see just its default value.
  MeshRow out;
  out.instance = row->instance;
  out.display_name = row->display_name;
  out.device_name = row->device_name;
  out.role_text = row->role_text;
  out.status_text = row->status_text;
  out.status = row->status;
  out.stopping = row->stopping;
  out.healthy = row->healthy;
  out.uptime_text = row->uptime_text;
  out.address_text = row->address_text;
  out.settings = row->settings;
  return out;
}

// Compared by value in the title's memo: as long as these three strings stay the same, the title
// line isn't rebuilt.
struct HeaderTitleFace {
  std::string display_name;
  std::string device_name;
  std::string role_text;
  friend bool operator==(const HeaderTitleFace&, const HeaderTitleFace&) = default;
};

// What decides the action row: its buttons and whether each can act.
struct HeaderActionFace {
  std::string display_name;
  std::vector<HeaderButton> buttons;
  std::optional<std::string> block_reason;
  // Not shown anywhere, but still part of the comparison: the buttons' actions are built from the
  // projection during a render, so a new token has to cause one or the old actions would stay in
  // place.
  std::optional<OperationToken> token;
  bool can_invite = false;
  bool stopping = false;
  friend bool operator==(const HeaderActionFace&, const HeaderActionFace&) = default;
};

// A line of the header that renders whenever `face` changes, from the row
// and projection as they are then.
template <typename Face, typename Build>
vyx::Element header_line_part(const char* type, vyx::Memo<Face> face, Build build) {
  // Reading the face subscribes the component to it, and its value is otherwise unused. The build
  // then runs untracked; if it were tracked, its own read of the row would tie the title to each
  // uptime tick.
  return vyx::component(type, [face, build]() -> vyx::RenderFn {
    return [face, build]() -> vyx::Element {
      (void)face.get();
      return vyx::untrack(build);
    };
  });
}

}  // namespace

vyx::Element live_mesh_header(vyx::Signal<MeshList> mesh_list, vyx::Signal<std::optional<WorkflowProjection>> projection,
                              const view::Palette& palette, vyx::Sender<UiAction> sender) {
  return vyx::component("MeshHeader", [mesh_list, projection, palette, sender]() -> vyx::RenderFn {
    // The base of the other memos. By-value comparison stops list updates that leave the copied
    // fields alone from going any further.
    auto row = vyx::create_memo<std::optional<MeshRow>>(
        [mesh_list] { return mesh_list.with([](const MeshList& list) { return header_row_of(list); }); },
        vyx::by_value<std::optional<MeshRow>>());
    // Kept apart from the row so that the outer column depends on nothing but whether a mesh
    // exists.
    auto has_row = vyx::create_memo<bool>([row] { return row.get().has_value(); }, vyx::by_value<bool>());
    auto title = vyx::create_memo<HeaderTitleFace>(
        [row] {
          const std::optional<MeshRow> now = row.get();
          return now ? HeaderTitleFace{now->display_name, now->device_name, now->role_text} : HeaderTitleFace{};
        },
        vyx::by_value<HeaderTitleFace>());
    // The status line depends on most of the row, so the whole copy is compared, together with
    // whether the address is shown. That flag is worked out before the row is moved into the pair.
    auto status = vyx::create_memo<std::pair<std::optional<MeshRow>, bool>>(
        [row] {
          std::optional<MeshRow> now = row.get();
          const bool address = now && overlay_address_shown(*now);
          return std::pair{std::move(now), address};
        },
        vyx::by_value<std::pair<std::optional<MeshRow>, bool>>());
    // Depends on both row and projection, yet reduces them to what matters for the buttons, so
    // other projection changes don't rebuild them.
    auto actions = vyx::create_memo<HeaderActionFace>(
        [row, projection] {
          const std::optional<MeshRow> now = row.get();
          if (!now) return HeaderActionFace{};
          return projection.with([&](const std::optional<WorkflowProjection>& p) {
            // The values fill the first three members in the order of their declaration, so
            // reordering HeaderActionFace means changing this line too.
            HeaderActionFace face{now->display_name, header_buttons(*now), membership_block_reason(p, now->instance)};
            if (p) {
              if (const auto edit = p->settings_edits.find(now->instance); edit != p->settings_edits.end()) {
                face.token = edit->second.token;
              }
            }
            face.can_invite = invite_action(*now, p).has_value();
            face.stopping = now->stopping;
            return face;
          });
        },
        vyx::by_value<HeaderActionFace>());
    return [=]() -> vyx::Element {
      // Switching from one mesh to another keeps this column and updates its lines; it is rebuilt
      // only when the first mesh appears or the last one goes.
      if (!has_row.get()) return vyx::empty();
      // Each line redraws on its own: an uptime tick redraws the status line only.
      return vyx::column(vyx::Styles().padding(vyx::EdgeInsets{12, 14, 14, 14}).gap(10))
          .child(header_line_part("MeshHeaderTitle", title, [=] {
            // Reads the row afresh instead of using the face. It can be empty by the time the line
            // renders, hence the fallback to an empty element.
            const std::optional<MeshRow> now = row.get();
            return now ? header_title_line(*now, palette, sender) : vyx::empty();
          }))
          .child(header_line_part("MeshHeaderStatus", status, [=] {
            const std::optional<MeshRow> now = row.get();
            if (!now) return vyx::empty();
            return header_status_line(*now, palette, sender);
          }))
          .child(header_line_part("MeshHeaderActions", actions, [=] {
            const std::optional<MeshRow> now = row.get();
            if (!now) return vyx::empty();
            // Read without subscribing, because the action face already decides when this line has
            // to be drawn again.
            return projection.with_untracked([&](const std::optional<WorkflowProjection>& p) {
              return header_action_row(*now, palette, sender, p);
            });
          }));
    };
  });
}

}  // namespace corvanta::app::pages
