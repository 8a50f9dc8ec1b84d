/*
 * Builds the invite wizard's element tree from an InviteWizardState: a sharing page, a joined
 * page, or an invite page with a QR code, status line, approval card and steps. invite_region
 * derives two memos from the workflow projection: the full state goes to the status line, while a
 * copy without the countdown fields drives the page itself. wizard_page picks the page and
 * qr_clear decides whether the code can be scanned, which the image, badge and copy button all
 * follow. Button presses leave through the sender as UI actions, and the page changes when a new
 * projection arrives.
 */
#include "src/app/invite_view/invite_wizard_view.hpp"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "core/app/invite_qr.hpp"
#include "core/base/utf8.hpp"
#include "src/app/invite_view/role_card.hpp"
#include "src/app/invite_view/sharing_page.hpp"
#include "src/app/invite_view/stroke_icons.hpp"
#include "src/app/invite_view/wizard_widgets.hpp"
#include "src/app/key_focus/key_focus.hpp"
#include "src/app/view/buttons.hpp"
#include "src/app/view/icons.hpp"
#include "src/app/view/text_kit.hpp"

namespace corvanta::app::invite_view {
namespace {

using WizardReadiness = workflow::ServiceReadiness::Kind;
using WizardPhase = InvitePhase::Kind;

// Counted in UTF-8 sequences, not bytes, so the cut in join_request_caption never lands inside a
// valid character.
constexpr size_t kShortIdCharacters = 12;
// Used for both the image and the box that centres the badge over it, so the two stay aligned. In
// the 220 card it leaves about (220 - 186) / 2 = 17 on each side.
constexpr float kQrSide = 186;

// Process-wide count of calls to invite_qr_svg, including calls that gave no image. Relaxed
// ordering is enough because no other data is published through it.
std::atomic<uint64_t> g_qr_image_computations{0};

// Built from one plain colour instead of the palette, because these are drawn on or as the white
// card, whose background does not follow the palette.
vyx::ThemedColor fixed_black(float alpha) { return vyx::ThemedColor(vyx::Color::rgba_f(0, 0, 0, alpha)); }
vyx::ThemedColor fixed_white() { return vyx::ThemedColor(vyx::Color::rgb(255, 255, 255)); }

vyx::Element centred_text(std::string text, uint16_t weight, vyx::ThemedColor colour, float size) {
  vyx::Element element = view::styled_text(std::move(text), weight, colour, size);
  element.styles().text_align(2);
  return element;
}

// The pill and subtitle are unowned pointers, so they must point at string literals or other
// storage that outlives the struct.
struct HeaderTexts {
  const char* pill;
  std::string heading;
  const char* subtitle;
  bool warning;
};

// The order of the tests matters: probing hides a failed phase, so Probing with phase Failed still
// reads "Setting up your mesh". Phases other than Failed share the ready texts, so a link that is
// still being prepared also shows "Your mesh is ready".
HeaderTexts invite_header_texts(const InviteWizardState& state) {
  if (state.readiness.kind == WizardReadiness::Probing) {
    return {"Setting up your mesh", "Getting your mesh ready", "Your invite will appear here in a moment.", false};
  }
  if (state.readiness.kind == WizardReadiness::Failed || state.phase.kind == WizardPhase::Failed) {
    return {"Invite unavailable", "Let\u2019s try that again", "Your invite couldn\u2019t be prepared.", true};
  }
  return {"Your mesh is ready", state.first_device ? "Add your first device" : "Add a device",
          "Scan this code to connect this computer to your iPhone.", false};
}

vyx::Element invite_header(const InviteWizardState& state, const view::Palette& palette) {
  const HeaderTexts texts = invite_header_texts(state);
  const vyx::ThemedColor pill = texts.warning ? palette.amber : palette.green;
  return vyx::column(vyx::Styles().items_center().gap(8))
      .child(vyx::row(vyx::Styles().items_center().gap(6))
                 .child(vyx::view(vyx::Styles().size(6, 6).corner_radius(9999).background(pill)))
                 .child(view::styled_text(texts.pill, 500, pill, 11)))
      .child(centred_text(texts.heading, 600, palette.text_primary, 25))
      .child(centred_text(texts.subtitle, 400, palette.text_secondary, 12));
}

vyx::Element spinner_column() {
  return vyx::column(vyx::Styles().items_center().gap(12))
      .child(inline_stroke_icon(kSpinnerArcMarkup, fixed_black(0.5f), 22))
      .child(view::styled_text("Preparing invite…", 400, fixed_black(0.65f), 12));
}

// Equality covers both fields, so a change of clear alone makes the props differ and the fade is
// redrawn, although the link is the same.
struct QrImageProps {
  std::string link;
  bool clear = false;
  friend bool operator==(const QrImageProps&, const QrImageProps&) = default;
};

// The code is computed once per link: a later render with the same link
// (the code fading, a request arriving) reuses it.
vyx::Element qr_image(std::string link, bool clear) {
  // The outer function creates the cache and the returned render function holds it by shared
  // pointer, so successive renders see the same Computed. Creating it inside the inner function
  // would encode the link again on every render.
  return vyx::component<QrImageProps>(
      "InviteQrImage", QrImageProps{std::move(link), clear}, [](vyx::Signal<QrImageProps> props) -> vyx::RenderFn {
        // An unset link means nothing was computed yet, which differs from every string, even an
        // empty one. An unset svg with a set link means the link gave no image.
        struct Computed {
          std::optional<std::string> link;
          std::optional<std::string> svg;
        };
        auto computed = std::make_shared<Computed>();
        return [props, computed]() -> vyx::Element {
          QrImageProps now = props.get();
          // The link is stored even when no svg came back, so a link that cannot be encoded is
          // tried once and not on each render.
          if (computed->link != now.link) {
            computed->svg = invite_qr_svg(now.link);
            computed->link = now.link;
            g_qr_image_computations.fetch_add(1, std::memory_order_relaxed);
          }
          if (!computed->svg) return vyx::empty();
          vyx::Styles styles = vyx::Styles().absolute().left(0).top(0).size(kQrSide, kQrSide);
          // Fading is only a style on top of the cached svg: 18% opacity and a blur. Going back to
          // clear therefore needs no new computation.
          if (!now.clear) styles.opacity(0.18f).filters({vyx::Filter{vyx::FilterKind::Blur, 3}});
          return svg_text_image(*computed->svg, std::move(styles)).id("invite-qr");
        };
      });
}

vyx::Element centre_badge(const InviteWizardState& state, bool clear, const view::Palette& palette) {
  if (state.phase.kind == WizardPhase::Starting) {
    return vyx::column(vyx::Styles().padding(12).corner_radius(12).background(fixed_white()))
        .id("invite-badge-spinner")
        .child(inline_stroke_icon(kSpinnerArcMarkup, fixed_black(0.5f), 28));
  }
  if (state.pending_approval) return view::icon_svg("person-check", palette.blue, 30);
  return vyx::column(vyx::Styles()
                         .size(40, 40)
                         .corner_radius(9)
                         .items_center()
                         .justify_center()
                         .background(fixed_white())
                         .opacity(clear ? 1.0f : 0.2f))
      .id("invite-badge-app")
      .child(app_icon_svg(palette, 30));
}

// Readiness is decided before the link is looked at, so a link left in the state is not drawn
// while the service is probing or failed. Once ready, a missing link means a placeholder icon if
// the phase failed and a spinner otherwise.
vyx::Element visual_card_content(const InviteWizardState& state, bool clear, const view::Palette& palette) {
  if (state.readiness.kind == WizardReadiness::Probing) return spinner_column();
  if (state.readiness.kind == WizardReadiness::Failed) return view::icon_svg("arrow-clockwise", palette.teal, 32);
  if (!state.link) {
    if (state.phase.kind == WizardPhase::Failed) return view::icon_svg("qrcode", fixed_black(0.13f), 62);
    return spinner_column();
  }
  // The image is positioned absolutely and takes no room in the column, which leaves the badge as
  // the only child to be centred. The badge is added second so that it lies over the code.
  return vyx::column(vyx::Styles().size(kQrSide, kQrSide).items_center().justify_center())
      .child(qr_image(*state.link, clear))
      .child(centre_badge(state, clear, palette));
}

// The size is fixed and may not shrink, so the card keeps its place when its content changes
// between spinner, icon and code.
vyx::Element visual_card(const InviteWizardState& state, bool clear, const view::Palette& palette) {
  return vyx::column(vyx::Styles()
                         .size(220, 220)
                         .no_shrink()
                         .margin(vyx::EdgeInsets{4, 0, 4, 0})
                         .corner_radius(20)
                         .background(fixed_white())
                         .border(1, palette.separator)
                         .shadow(vyx::Shadow{fixed_black(0.14f), 0, 5, 28, 0})
                         .items_center()
                         .justify_center())
      .id("invite-card")
      .child(visual_card_content(state, clear, palette));
}

vyx::Element approval_card(const PendingJoinRequest& request, const view::Palette& palette,
                           const vyx::Sender<UiAction>& sender) {
  const JoinRequestCaption caption = join_request_caption(request);
  vyx::Element short_id = view::styled_text(caption.short_id, 400, palette.text_secondary, 11);
  short_id.styles().font_family("monospace");
  // Captures by reference, which holds only because it is called before this function returns; it
  // must not be stored in an element. Both answers use the same DecideInvite command and differ in
  // its flag.
  auto decide = [&](bool approve, const char* label, std::optional<std::string> icon, vyx::ThemedColor colour) {
    view::ButtonSpec spec{workflow::ui_action::Carried{workflow::command::DecideInvite{approve}},
                          label,
                          std::move(icon),
                          colour,
                          std::nullopt,
                          view::ButtonSize::Large};
    // A zero basis with equal growth gives the two buttons the same width whatever their labels.
    // With 300 of room and the gap of 10, each gets (300 - 10) / 2 = 145.
    return vyx::column(vyx::Styles().grow(1).shrink(1).basis(0).min_width(0))
        .child(view::action_button(std::move(spec), sender, false));
  };
  return vyx::column(vyx::Styles()
                         .align_self(vyx::Align::Stretch)
                         .padding(14)
                         .gap(12)
                         .corner_radius(14)
                         .background(palette.panel)
                         .border(1, palette.panel_border))
      .id("invite-approval")
      .child(vyx::row(vyx::Styles().items_center().gap(11))
                 .child(vyx::column(vyx::Styles()
                                        .size(34, 34)
                                        .no_shrink()
                                        .corner_radius(9)
                                        .items_center()
                                        .justify_center()
                                        .background(palette.blue.scaled_alpha(0.14f)))
                            .child(view::icon_svg("phone", palette.blue, 17)))
                 .child(vyx::column(vyx::Styles().gap(2).grow(1).shrink(1).basis(0).min_width(0))
                            .child(view::styled_text(caption.title, 600, palette.text_primary, 13.5f))
                            .child(std::move(short_id))))
      .child(vyx::row(vyx::Styles().gap(10))
                 .child(decide(false, "Deny", std::nullopt, palette.teal))
                 .child(decide(true, "Approve", std::string("check"), palette.green)));
}

vyx::Element step_text(std::string text, bool marked, const view::Palette& palette) {
  return view::styled_text(std::move(text), marked ? 600 : 400, marked ? palette.teal : palette.text_secondary, 12);
}

vyx::Element instructions(const InviteWizardState& state, const view::Palette& palette) {
  vyx::Element column =
      vyx::column(vyx::Styles().align_self(vyx::Align::Stretch).gap(10).padding(vyx::EdgeInsets{4, 0, 0, 0}))
          .id("invite-steps")
          .child(view::styled_text("On your iPhone", 600, palette.text_primary, 12));
  // Each piece becomes its own text element, so the spaces between words must be written inside
  // the pieces, as in "Open " and " and tap ".
  auto step_line = [&](std::initializer_list<std::pair<const char*, bool>> list) {
    std::vector<vyx::Element> out;
    for (const auto& [text, marked] : list) out.push_back(step_text(text, marked, palette));
    return out;
  };
  column.child(numbered_step(1, palette.text_primary,
                             step_line({{"Open ", false},
                                        {"Corvanta", true},
                                        {" and tap ", false},
                                        {"\uFF0B", true},
                                        {" to join a mesh.", false}})));
  column.child(
      numbered_step(2, palette.text_primary,
                    step_line({{"Enter a display name, then tap ", false}, {"Scan QR Code", true}, {".", false}})));
  // The third step appears only when joining needs approval here; without that setting the list
  // ends at step 2.
  if (state.require_approval) {
    column.child(numbered_step(3, palette.text_primary,
                               step_line({{"Come back here and ", false}, {"approve", true}, {" the request.", false}})));
  }
  vyx::Element note = view::styled_paragraph("Use the scanner in Corvanta, rather than the Camera app.", 400,
                                             palette.text_secondary, 10.5f);
  note.styles().padding(vyx::EdgeInsets{0, 0, 0, 26});
  return column.child(std::move(note));
}

// The link is copied into the callback, which runs long after this call returns. The press handler
// and the keyboard focus wrapper share that callback, so both routes copy the same link and update
// the same copied signal.
vyx::Element copy_pill(const std::string& link, vyx::Signal<bool> copied, const view::Palette& palette,
                       const vyx::Sender<UiAction>& sender) {
  std::function<void()> copy = [sender, link, copied] { copy_invite_link(sender, link, copied); };
  vyx::Element pill = vyx::row(vyx::Styles()
                                   .items_center()
                                   .justify_center()
                                   .min_width(130)
                                   .min_height(26)
                                   .padding_horizontal(9)
                                   .corner_radius(7)
                                   .background(palette.teal.scaled_alpha(0.14f))
                                   .border(1, palette.teal.scaled_alpha(0.32f)))
                          .role("button")
                          .label("Copy invite link")
                          .on_press(copy)
                          .child(copy_link_content(copied, palette.teal));
  return key_focus::make_focusable(std::move(pill), "Copy invite link", copy, {"space"}, key_focus::never_captures(),
                                   key_focus::FocusVariant::Plain);
}

// The invite and joined pages' shared column.
vyx::Styles content_column_styles() {
  return vyx::Styles().items_center().gap(16).padding(vyx::EdgeInsets{24, 32, 18, 32});
}

// The state and palette are references that last only for the current build. Event callbacks must
// copy the sender or signal they need, as invite_footer does, and must not capture this struct.
struct WizardInputs {
  const InviteWizardState& state;
  WizardStateMemo state_signal;
  const view::Palette& palette;
  vyx::Sender<UiAction> sender;
  vyx::Signal<bool> join_selected;
};

// The status line gets the state memo rather than the state, because the countdown fields in the
// state passed by invite_region are zeroed.
vyx::Element invite_page_content(const WizardInputs& in) {
  const InviteWizardState& state = in.state;
  const bool clear = qr_clear(state);
  vyx::Element column = vyx::column(content_column_styles())
                            .child(invite_header(state, in.palette))
                            .child(visual_card(state, clear, in.palette))
                            .child(invite_status_line(in.state_signal, in.palette, in.sender));
  if (state.pending_approval) column.child(approval_card(*state.pending_approval, in.palette, in.sender));
  column.child(instructions(state, in.palette));
  // qr_clear does not look at the link, so both tests are needed: phase LinkShown with no link
  // would otherwise dereference an empty optional. While the code is faded the link cannot be
  // copied here either.
  if (state.link && clear) {
    column.child(copy_pill(*state.link, vyx::create_signal(false, vyx::by_value<bool>()), in.palette, in.sender));
  }
  return column;
}

vyx::Element invite_footer(const WizardInputs& in) {
  vyx::Element row = vyx::row(vyx::Styles().items_center().height(58).no_shrink().padding_horizontal(24));
  // A new mesh's first invite can be left too: its other devices can be
  // invited later from the mesh page, as the create page says.
  row.child(text_link_button(in.palette.blue, "Done", [sender = in.sender] {
    view::post_ui_action(sender, workflow::ui_action::Carried{workflow::command::CloseInvite{}});
  }));
  // An empty view that takes up the spare width and so pushes the two buttons to opposite ends of
  // the row.
  row.child(vyx::view(vyx::Styles().grow(1)));
  row.child(text_link_button(
      in.palette.blue, "Join an existing mesh\u2026", [sender = in.sender, join_selected = in.join_selected] {
        // The order is deliberate: the invite is closed first, and the join choice is set before
        // the navigation is posted, so the page being opened finds the choice already made.
        view::post_ui_action(sender, workflow::ui_action::Carried{workflow::command::CloseInvite{}});
        join_selected.set(true);
        view::post_ui_action(sender, workflow::ui_action::Navigate{2});
      }));
  return vyx::column(vyx::Styles().no_shrink()).child(view::styled_box(in.palette)).child(std::move(row));
}

vyx::Element joined_page_content(const WizardInputs& in) {
  const InviteWizardState& state = in.state;
  vyx::Element column = vyx::column(content_column_styles())
                            .child(joined_headline({{state.joined_device_name, in.palette.teal},
                                                    {" is in the mesh", in.palette.text_primary}}));
  // Without a mesh name the sentence would end in "over .", so the whole line is left out.
  if (!state.mesh_name.empty()) {
    column.child(centred_text("It's connected to this computer over " + state.mesh_name + ".", 400,
                              in.palette.text_secondary, 12.5f));
  }
  vyx::Element lower =
      vyx::column(
          vyx::Styles().align_self(vyx::Align::Stretch).items_center().gap(18).padding(vyx::EdgeInsets{32, 0, 0, 0}))
          .child(success_badge(in.palette));
  // The role card depends on a role being present; the badge and the Done button are shown either
  // way.
  if (state.role) lower.child(role_card(state.role->texts, std::nullopt, in.palette, in.sender));
  view::ButtonSpec done{workflow::ui_action::Carried{workflow::command::CloseInvite{}},
                        "Done",
                        std::nullopt,
                        in.palette.green,
                        std::nullopt,
                        view::ButtonSize::Large};
  lower.child(vyx::column(vyx::Styles().padding(vyx::EdgeInsets{6, 0, 0, 0}).min_width(120))
                  .child(view::action_button(std::move(done), in.sender, false)));
  return column.child(std::move(lower));
}

// A notice needs both a role and a promoted title. A missing summary becomes an empty string and
// does not suppress the notice. The strings are copies, so the caller may move from them.
std::optional<std::pair<std::string, std::string>> role_notice(const InviteWizardState& state) {
  if (!state.role) return std::nullopt;
  const texts::PeerRoleTexts& texts = state.role->texts;
  if (!texts.promoted_title) return std::nullopt;
  return std::pair{*texts.promoted_title, texts.promoted_summary.value_or(std::string())};
}

// Zero basis and zero minimum height let the region become smaller than its content, so that the
// scroll view scrolls instead of pushing the footer out of the window.
vyx::Styles wizard_region_styles() { return vyx::Styles().grow(1).shrink(1).basis(0).min_height(0); }

// Makes states that differ only in these fields compare equal: seconds_left 42 and then 41 both
// become 0, so the page is not rebuilt for a tick. Page code must not read these fields from the
// result, and a new ticking field belongs here too.
InviteWizardState page_view_of(InviteWizardState state) {
  // Read by the status line alone, which follows the state on its own.
  state.seconds_left = 0;
  state.lifetime_secs = 0;
  state.renewing = false;
  return state;
}

}  // namespace

// Sharing wins over Joined when both hold. Every other phase, Failed included, stays on the invite
// page, which has its own texts and icons for failure.
WizardPage wizard_page(const InviteWizardState& state) {
  if (state.sharing) return WizardPage::Sharing;
  if (state.phase.kind == WizardPhase::Joined) return WizardPage::Joined;
  return WizardPage::Invite;
}

// An empty display name gets a general title, so the approval card always has a heading. An id
// shorter than the limit is returned whole.
JoinRequestCaption join_request_caption(const PendingJoinRequest& request) {
  JoinRequestCaption caption;
  caption.title = request.display_name.empty() ? "A device wants to join" : request.display_name;
  const std::string_view id = request.peer_id;
  size_t at = 0;
  // Each pass moves past one character: 12 ASCII characters end at byte 12, and 12 two-byte
  // characters at byte 24. The limit on passes also ends the loop if a step were to advance by
  // nothing.
  for (size_t taken = 0; at < id.size() && taken < kShortIdCharacters; ++taken) {
    size_t bad = 0;
    const size_t length = utf8::sequence_length(id.substr(at), bad);
    // A length of zero marks an invalid sequence; its bad bytes are then skipped together, count
    // as one character and stay in the short id.
    at += length ? length : bad;
  }
  caption.short_id = std::string(id.substr(0, at));
  return caption;
}

// True only while a shown link is free to be scanned. A pending request or a join in progress
// turns it false even though the phase is still LinkShown.
bool qr_clear(const InviteWizardState& state) {
  return !state.pending_approval && state.readiness.kind == WizardReadiness::Ready &&
         state.phase.kind == WizardPhase::LinkShown && !state.joining;
}

uint64_t qr_image_computations() { return g_qr_image_computations.load(std::memory_order_relaxed); }

vyx::Element invite_wizard_view(const InviteWizardState& state, WizardStateMemo state_signal,
                                const view::Palette& palette, vyx::Sender<UiAction> sender,
                                vyx::Signal<bool> join_selected) {
  const WizardPage page = wizard_page(state);
  // The sharing page is complete in itself, so it returns before the focus refs, footer and role
  // notice below are set up.
  if (page == WizardPage::Sharing) return sharing_page(state, palette, std::move(sender));
  // The sender is copied here, not moved, because the notice dialog or the focus bindings still
  // need it further down.
  WizardInputs in{state, std::move(state_signal), palette, sender, std::move(join_selected)};

  vyx::ElementRef content_ref;
  vyx::ElementRef end_ref;
  // Registered before the refs are bound: content_ref goes to the scroll view and end_ref to an
  // empty view right after it. The footer and the notice are added later and so lie outside that
  // pair.
  key_focus::key_focus_item(content_ref, end_ref);
  vyx::Element root =
      vyx::column(wizard_region_styles())
          .id(page == WizardPage::Joined ? "invite-joined-page" : "invite-page")
          .child(vyx::scroll_view(false, wizard_region_styles())
                     .ref(content_ref)
                     .child(page == WizardPage::Joined ? joined_page_content(in) : invite_page_content(in)))
          .child(vyx::view().ref(end_ref));
  // The joined page has its own Done button inside its content, so the footer belongs to the
  // invite page alone.
  if (page == WizardPage::Invite) root.child(invite_footer(in));
  // The dialog and the page's focus bindings exclude each other, so the bindings are not installed
  // while a notice is up.
  if (std::optional<std::pair<std::string, std::string>> notice = role_notice(state)) {
    root.child(notice_dialog(std::move(notice->first), std::move(notice->second), palette, sender));
  } else {
    invite_focus_bindings(sender);
  }
  return root;
}

vyx::Element invite_region(vyx::Signal<std::optional<workflow::WorkflowProjection>> projection,
                           const view::Palette& palette, vyx::Sender<UiAction> sender,
                           vyx::Signal<bool> join_selected) {
  return vyx::component("InviteRegion", [projection, palette, sender, join_selected]() -> vyx::RenderFn {
    // Holds the full wizard state, countdown included, and is empty when there is no projection or
    // the projection has no wizard.
    WizardStateMemo state = vyx::create_memo<std::optional<InviteWizardState>>(
        [projection] {
          return projection.with([](const std::optional<workflow::WorkflowProjection>& p) {
            return p ? p->invite_wizard : std::optional<InviteWizardState>();
          });
        },
        vyx::by_value<std::optional<InviteWizardState>>());
    // Derived from the first memo and compared by value after the ticking fields are cleared, so a
    // plain countdown step leaves its value unchanged.
    auto shown = vyx::create_memo<std::optional<InviteWizardState>>(
        [state] {
          return state.with([](const std::optional<InviteWizardState>& s) {
            return s ? std::optional<InviteWizardState>(page_view_of(*s)) : std::nullopt;
          });
        },
        vyx::by_value<std::optional<InviteWizardState>>());
    // Reads only the reduced memo and hands the full one on unread. Reading state here would tie
    // the whole page to the countdown and rebuild it at each tick.
    return [state, shown, palette, sender, join_selected]() -> vyx::Element {
      std::optional<InviteWizardState> now = shown.get();
      vyx::Element region = vyx::column(wizard_region_styles()).id("invite-view");
      // With no wizard the region is still returned, empty but with its id and growth, so it keeps
      // its place in the surrounding layout.
      if (!now) return region;
      return region.child(invite_wizard_view(*now, state, palette, sender, join_selected));
    };
  });
}

}  // namespace corvanta::app::invite_view
