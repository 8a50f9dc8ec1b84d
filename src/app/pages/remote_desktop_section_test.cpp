/*
 * Tests the Remote Desktop section at three levels: the choice of status as a plain function, the
 * section alone over a signal, and its place within the main window's settings and mesh pages.
 * declined_sharing is the common starting status, which tests alter and wrap into a projection
 * with sharing_projection. SectionRig plays the workflow by setting the signal and updating, after
 * which the texts, colours, icon and posted commands are read back.
 */
#include "src/app/pages/remote_desktop_section.hpp"

#include <gtest/gtest.h>

#include "src/app/pages/page_fixture.hpp"
#include "src/app/pages/settings_page.hpp"
#include "src/app/texts/host_blocker_notes.hpp"
#include "src/app/view/icons.hpp"
#include "vyx/protocol/data_uri.hpp"

namespace corvanta::app::pages {
namespace {

using testing::made_up_mesh;
using testing::made_up_projection;
using testing::PageFixture;
using testing::TestNode;
namespace ui_action = workflow::ui_action;

constexpr const char* kDeclinedText = "Sharing was declined on this computer.";

// `pending` switches the one button between its two states. Without it the button carries AskAgain
// and no reason; with it the action is absent and the pending text becomes the disabled reason.
texts::SharingStatus declined_sharing(std::optional<std::string> pending = std::nullopt) {
  texts::SharingStatus status;
  status.status_text = kDeclinedText;
  status.desktop_notice = kDeclinedText;
  status.buttons = {{pending ? std::nullopt : std::optional(texts::ConsentAction::AskAgain), "Ask again", pending,
                     "home"}};
  return status;
}

WorkflowProjection sharing_projection(std::optional<texts::SharingStatus> sharing) {
  workflow::MeshRow row = made_up_mesh("home", "Home");
  row.sharing = std::move(sharing);
  return made_up_projection({row});
}

// The section alone over a projection signal, as the settings page mounts it.
struct SectionRig {
  PageFixture page;
  // Made from the page's harness, so `page` has to be declared before it. It starts without a
  // projection, which leaves the section with the `given` copy.
  vyx::Signal<std::optional<WorkflowProjection>> projection = page.h.signal(std::optional<WorkflowProjection>());

  // The font class only matters for the size of the monospace command, so a test that checks that
  // size passes 0.
  explicit SectionRig(std::optional<texts::SharingStatus> given, uint8_t font_class = 2)
      : page(640, 480, font_class) {
    page.mount(remote_desktop_section(RemoteDesktopSectionInputs{"home", std::move(given), projection,
                                                                 page.context.actions->sender, view::theme_palette()}));
  }
  void show(std::optional<WorkflowProjection> now) {
    projection.set(std::move(now));
    page.h.update();
  }
  // Gives the style of the text's first run, or null when the text is not shown, which callers
  // check before reading a text they are not yet sure of.
  const vyx::TextStyleRun* run_of(const std::string& text) const {
    const TestNode* node = page.by_text(text);
    if (!node || !node->text || node->text->runs.empty()) return nullptr;
    return &node->text->runs.front();
  }
  std::string icon_uri() const { return icon_below(page.by_id("remote-desktop-sharing")); }
  // Searches depth first and returns the first image address found, or an empty string when there
  // is none. The panel has a single icon, so the first is the right one.
  std::string icon_below(const TestNode* node) const {
    if (!node) return {};
    if (node->image && node->image->uri) return *node->image->uri;
    for (uint32_t kid : node->children) {
      if (std::string found = icon_below(page.h.host->node(kid)); !found.empty()) return found;
    }
    return {};
  }
};

// Where a projection exists, its answer counts even when that answer is nothing. The last three
// cases therefore expect no status although an older copy is given.
TEST(RemoteDesktopSection, TheProjectionsRowWinsOverThePagesCopy) {
  const texts::SharingStatus given = declined_sharing();
  texts::SharingStatus newer = declined_sharing();
  newer.status_text = "Sharing was stopped on this computer.";
  struct Case {
    std::string_view name;
    std::optional<std::string> mesh_id;
    std::optional<texts::SharingStatus> given;
    std::optional<WorkflowProjection> projection;
    std::optional<texts::SharingStatus> shown;
  };
  const std::vector<Case> cases = {
      {"no projection, the page's copy", "home", given, std::nullopt, given},
      {"no projection, no copy", "home", std::nullopt, std::nullopt, std::nullopt},
      {"the row's status", "home", given, sharing_projection(newer), newer},
      {"the row has none: nothing, not the older copy", "home", given, sharing_projection(std::nullopt), std::nullopt},
      {"no mesh chosen", std::nullopt, given, sharing_projection(newer), std::nullopt},
      {"the mesh is not listed", "work", given, sharing_projection(newer), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(section_sharing_status(c.mesh_id, c.given, c.projection), c.shown) << c.name;
}

TEST(RemoteDesktopSection, ShowsTheStatusAndPostsTheButtonsCommand) {
  // Starts with neither a copy nor a projection, the state in which the section must stay empty.
  SectionRig rig(std::nullopt);
  EXPECT_TRUE(rig.page.texts().empty());  // nothing until a status comes
  rig.show(sharing_projection(declined_sharing()));
  EXPECT_EQ(rig.page.texts(), (std::vector<std::string>{kDeclinedText, "Ask again"}));
  ASSERT_TRUE(rig.page.press(rig.page.by_label("Ask again")));
  const std::vector<UiAction> posted = rig.page.posted();
  ASSERT_EQ(posted.size(), 1u);
  const auto& consent =
      std::get<workflow::command::DesktopConsent>(std::get<ui_action::Carried>(posted[0]).command);
  EXPECT_EQ(consent.mesh_id, "home");
  // AskAgain travels in the command as the number 0.
  EXPECT_EQ(consent.action, 0);

  // In flight: the same button, disabled, says why.
  texts::SharingStatus sending = declined_sharing(texts::kSendingConsentText);
  // The same text serves twice, as the outcome line and as the button's reason. It is expected
  // once among the shown texts, because the reason is only part of the label.
  sending.outcome_text = texts::kSendingConsentText;
  rig.show(sharing_projection(sending));
  EXPECT_EQ(rig.page.texts(), (std::vector<std::string>{kDeclinedText, texts::kSendingConsentText, "Ask again"}));
  const TestNode* disabled = rig.page.by_label("Ask again. Sending the request to the daemon.");
  ASSERT_NE(disabled, nullptr);
  // The result of the press is not looked at: what counts is that a disabled button posts nothing.
  rig.page.press(disabled);
  EXPECT_TRUE(rig.page.posted().empty());

  // Once the row loses its status the whole panel goes, including the outcome of the request under
  // way.
  rig.show(sharing_projection(std::nullopt));
  EXPECT_TRUE(rig.page.texts().empty());
}

// One rig goes through three statuses in turn, so each check also shows that the section replaced
// what the status before it had drawn.
TEST(RemoteDesktopSection, OutcomeColourCommandAndIcon) {
  const view::Palette palette = view::theme_palette();
  SectionRig rig(std::nullopt, 0);
  texts::SharingStatus refused = declined_sharing();
  refused.outcome_text = "Too many requests. Wait a moment, then refresh and try again.";
  refused.outcome_is_error = true;
  rig.show(sharing_projection(refused));
  ASSERT_NE(rig.run_of(*refused.outcome_text), nullptr);
  EXPECT_EQ(rig.run_of(*refused.outcome_text)->color, palette.red.light.rgba);
  EXPECT_EQ(rig.run_of(kDeclinedText)->color, palette.text_secondary.light.rgba);
  // Kept to compare with the icon after the root status, which must be a different picture.
  const std::string lock_shield = rig.icon_uri();

  texts::SharingStatus sent = declined_sharing();
  sent.outcome_text = "Sent. The daemon's status has not changed.";
  rig.show(sharing_projection(sent));
  EXPECT_EQ(rig.run_of(*sent.outcome_text)->color, palette.text_secondary.light.rgba);

  texts::SharingStatus root;
  root.status_text = "The daemon runs as root. Remote Desktop serves only the daemon user's own login.";
  root.daemon_is_root = true;
  root.command = texts::kImportEnvironmentCommand;
  rig.show(sharing_projection(root));
  // This status has no buttons and no outcome, so the sentence and the command are the whole
  // panel.
  EXPECT_EQ(rig.page.texts(), (std::vector<std::string>{root.status_text, texts::kImportEnvironmentCommand}));
  const vyx::TextStyleRun* command = rig.run_of(texts::kImportEnvironmentCommand);
  ASSERT_NE(command, nullptr);
  EXPECT_FLOAT_EQ(command->font_size, 10.603f);
  EXPECT_EQ(command->color, palette.text_primary.light.rgba);
  EXPECT_NE(rig.icon_uri(), lock_shield);  // the warning sign

  // The address is compared with one built from the "warning" drawing in amber, which settles both
  // the shape and the colour.
  EXPECT_EQ(rig.icon_uri(), vyx::svg_data_uri(view::icon_svg_document("warning", palette.amber, false)));
}

TEST(RemoteDesktopSection, EndsTheSettingsPagesRemoteDesktopCard) {
  PageFixture page;
  page.mount_main_window();
  WorkflowProjection projection = sharing_projection(declined_sharing());
  // Gives the mesh a settings summary, from which the page draws its cards; the section is then
  // looked for among their texts.
  projection.meshes[0].settings =
      texts::settings_summary(config::PeerSettings{}, texts::ToggleState::Off, texts::ToggleState::Off);
  projection.page = kSettingsPage;
  projection.selected_mesh = "home";
  page.publish(projection);
  const std::vector<std::string> shown = page.texts();
  const auto desktop_row = std::ranges::find(shown, "Desktop");
  ASSERT_NE(desktop_row, shown.end());
  const auto sentence = std::ranges::find(shown, kDeclinedText);
  ASSERT_NE(sentence, shown.end());
  EXPECT_LT(desktop_row, sentence);
  // Neighbours in the list of texts stand for neighbours on the page: the button follows the
  // sentence directly, and nothing else comes before the next card.
  EXPECT_EQ(*(sentence + 1), "Ask again");
  EXPECT_EQ(*(sentence + 2), "Network");  // the next card's title
}

// The mesh page's status area shows the row's notice as its Remote Desktop
// card; a status that needs no attention shows no card.
TEST(RemoteDesktopSection, TheMeshPagesCardRepeatsTheNotice) {
  PageFixture page;
  page.mount_main_window();
  page.publish(sharing_projection(declined_sharing()));
  ASSERT_NE(page.by_id("remote-desktop-card"), nullptr);
  const std::vector<std::string> shown = page.texts();
  const auto title = std::ranges::find(shown, "Remote Desktop");
  ASSERT_NE(title, shown.end());
  EXPECT_EQ(*(title + 1), kDeclinedText);
  EXPECT_EQ(*(title + 2), "Open Settings");

  texts::SharingStatus prompting = declined_sharing();
  prompting.status_text = "The next connection shows the desktop's sharing dialog on this computer.";
  // The status text stays and only the notice is removed, so the card depends on desktop_notice
  // and not on whether a status exists.
  prompting.desktop_notice.reset();
  page.publish(sharing_projection(prompting));
  EXPECT_EQ(page.by_id("remote-desktop-card"), nullptr);
}

}  // namespace
}  // namespace corvanta::app::pages
