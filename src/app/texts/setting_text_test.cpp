/*
 * Checks both directions of the settings text conversion with tables of cases. The first test
 * parses row texts and compares either the edit or the refusal message, using a helper that
 * compares two edits by their content. The second words a filled settings object row by row. The
 * last one chains the two directions, parsing a text and wording the result, to pin down the form
 * in which it comes back.
 */
#include "src/app/texts/setting_text.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::texts {
namespace {

using Row = SettingsRowKey;

// Exactly one outcome is checked for each case: the edit when `value` is set, otherwise the
// message, which accepted cases leave empty.
struct ParseCase {
  Row row;
  std::string text;
  std::optional<SettingValue> value;  // none: refused with `message`
  std::string message;
};

// Edits of different kinds are unequal. Checking the index first also means the std::get below
// cannot throw, since both sides then hold the same alternative.
bool same_edit(const SettingValue& a, const SettingValue& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& left) {
        using T = std::decay_t<decltype(left)>;
        const T& right = std::get<T>(b);
        if constexpr (std::is_same_v<T, setting_edit::DisplayName> || std::is_same_v<T, setting_edit::MeshName>) {
          return left.name == right.name;
        } else if constexpr (std::is_same_v<T, setting_edit::RendezvousEndpoints> ||
                             std::is_same_v<T, setting_edit::RelayEndpoints>) {
          return left.endpoints == right.endpoints;
        } else if constexpr (std::is_same_v<T, setting_edit::Mtu>) {
          return left.mtu == right.mtu;
        } else if constexpr (std::is_same_v<T, setting_edit::EnableTun>) {
          return left.enabled == right.enabled;
        } else {
          // A kind of edit without a branch above compares unequal even to itself, so a case using
          // it fails until its comparison is added.
          return false;
        }
      },
      a);
}

TEST(ParseSettingText, AcceptsAndRefusesByRow) {
  // Both strings sit exactly on their limits, 64 and 48 bytes; the table also tries each with one
  // more byte and expects a refusal.
  const std::string name64(64, 'x');
  const std::string mesh48(48, 'm');
  std::string accented32;  // 32 letters, 64 bytes
  // Each of these letters takes two bytes in UTF-8. 32 of them just fit, while one more makes 66
  // bytes and is refused although it is only 33 letters, which shows that the limit counts bytes.
  for (int i = 0; i < 32; ++i) accented32 += "\u00e9";
  const std::string name_message(kNameLengthMessage);
  const std::string mtu_message(kMtuRangeMessage);
  using setting_edit::DisplayName, setting_edit::MeshName, setting_edit::Mtu, setting_edit::RelayEndpoints,
      setting_edit::RendezvousEndpoints, setting_edit::EnableTun;
  // The MTU cases test both ends of the range and the values just outside, 575 and 9001, then
  // signs, spaces and overflow. The rendezvous case with a NUL passes its length to the string
  // constructor, which would otherwise stop at "host". The last two rows have no text form, so any
  // text is refused with the name message.
  const ParseCase cases[] = {
      {Row::DisplayName, name64, DisplayName{name64}, {}},
      {Row::DisplayName, name64 + "y", std::nullopt, name_message},
      {Row::DisplayName, "", std::nullopt, name_message},
      {Row::DisplayName, "  ", DisplayName{"  "}, {}},
      {Row::DisplayName, accented32, DisplayName{accented32}, {}},
      {Row::DisplayName, accented32 + "\u00e9", std::nullopt, name_message},
      {Row::MeshName, mesh48, MeshName{mesh48}, {}},
      {Row::MeshName, mesh48 + "m", std::nullopt, name_message},
      {Row::MeshName, "   ", std::nullopt, name_message},
      {Row::MeshName, "\u3000\u00a0", std::nullopt, name_message},
      {Row::MeshName, " home ", MeshName{" home "}, {}},
      {Row::Mtu, "576", Mtu{576}, {}},
      {Row::Mtu, "9000", Mtu{9000}, {}},
      {Row::Mtu, "+1400", Mtu{1400}, {}},
      {Row::Mtu, "575", std::nullopt, mtu_message},
      {Row::Mtu, "9001", std::nullopt, mtu_message},
      {Row::Mtu, " 1400", std::nullopt, mtu_message},
      {Row::Mtu, "1400 ", std::nullopt, mtu_message},
      {Row::Mtu, "-1400", std::nullopt, mtu_message},
      {Row::Mtu, "+", std::nullopt, mtu_message},
      {Row::Mtu, "-", std::nullopt, mtu_message},
      {Row::Mtu, "", std::nullopt, mtu_message},
      {Row::Mtu, "++1400", std::nullopt, mtu_message},
      {Row::Mtu, "99999", std::nullopt, mtu_message},
      {Row::Mtu, "65936", std::nullopt, mtu_message},  // 1400 after wrapping at 16 bits
      {Row::Rendezvous, "a.example:7000, b.example", RendezvousEndpoints{{"a.example:7000", "b.example"}}, {}},
      {Row::Rendezvous, "a,,b,", RendezvousEndpoints{{"a", "", "b", ""}}, {}},
      {Row::Rendezvous, "user@host", std::nullopt, name_message},
      {Row::Rendezvous, "host?x", std::nullopt, name_message},
      {Row::Rendezvous, "host#x", std::nullopt, name_message},
      {Row::Rendezvous, std::string("host\0x", 6), std::nullopt, name_message},
      {Row::Rendezvous, "a\nb", std::nullopt, name_message},
      {Row::Rendezvous, "  ", std::nullopt, name_message},
      {Row::Relays, "Automatic", RelayEndpoints{}, {}},
      {Row::Relays, "   ", RelayEndpoints{}, {}},
      {Row::Relays, "", RelayEndpoints{}, {}},
      {Row::Relays, "automatic", RelayEndpoints{{"automatic"}}, {}},
      {Row::Relays, " r1 ,\u00a0r2", RelayEndpoints{{"r1", "r2"}}, {}},
      {Row::EnableTun, "On", EnableTun{true}, {}},
      {Row::EnableTun, "on", EnableTun{false}, {}},
      {Row::EnableTun, "Off", EnableTun{false}, {}},
      {Row::ShellUser, "root", std::nullopt, name_message},
      {Row::Password, "x", std::nullopt, name_message},
  };
  for (const ParseCase& c : cases) {
    // The row label and the text go into each failure message, since all cases share the same
    // assertion lines.
    const auto parsed = parse_setting_text(c.row, c.text);
    const std::string_view label = row_label(c.row);
    if (c.value) {
      // An ASSERT ends the whole test, so the result is not dereferenced below when parsing
      // failed. The streamed error is read only on failure, which is when it exists.
      ASSERT_TRUE(parsed.has_value()) << label << " [" << c.text << "]: " << parsed.error();
      EXPECT_TRUE(same_edit(*parsed, *c.value)) << label << " [" << c.text << "]";
    } else {
      // This must stop the test too, because the next line reads an error that a successful parse
      // does not hold.
      ASSERT_FALSE(parsed.has_value()) << label << " [" << c.text << "]";
      EXPECT_EQ(parsed.error(), c.message) << label << " [" << c.text << "]";
    }
  }
}

TEST(SettingTextFromSettings, WordsEachEditableRow) {
  config::PeerSettings settings;
  settings.display_name = "Alpha";
  settings.mesh_name = "home";
  settings.rendezvous_endpoints = {"a", "b"};
  // An empty relay list is worded as empty text, not as "Automatic", although parsing accepts that
  // word for it.
  settings.relay_endpoints = {};
  settings.mtu = 1280;
  settings.enable_tun = true;
  // The last two rows are ones the wording function has no case for, so they come back empty.
  const std::pair<Row, std::string> cases[] = {
      {Row::DisplayName, "Alpha"}, {Row::MeshName, "home"},  {Row::Rendezvous, "a, b"},
      {Row::Relays, ""},            {Row::Mtu, "1280"}, {Row::EnableTun, "On"},
      {Row::Shell, ""},             {Row::Password, ""},
  };
  for (const auto& [row, text] : cases) EXPECT_EQ(setting_text_from_settings(row, settings), text) << row_label(row);
  // The table covers only the enabled wording, so the flag is flipped to check the other one.
  settings.enable_tun = false;
  EXPECT_EQ(setting_text_from_settings(Row::EnableTun, settings), "Off");
}

// The form a committed text comes back in from the draft.
TEST(SettingTextOfValue, IsTheDraftsWordingOfTheParsedText) {
  // Paired by position with `shown` below; a case added here needs its expected text at the same
  // index there.
  const std::pair<Row, std::string> cases[] = {
      {Row::Relays, "a,b"}, {Row::Mtu, "+1400"}, {Row::Relays, "Automatic"}, {Row::DisplayName, " x "},
      {Row::EnableTun, "On"},
  };
  const std::string shown[] = {"a, b", "1400", "", " x ", "On"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto parsed = parse_setting_text(cases[i].first, cases[i].second);
    ASSERT_TRUE(parsed.has_value()) << cases[i].second;
    // The same row goes to parsing and wording, so the field that the edit fills is the one that
    // gets read. For "a,b" that means two entries, joined again as "a, b".
    EXPECT_EQ(setting_text_of_value(cases[i].first, *parsed), shown[i]) << cases[i].second;
  }
}

}  // namespace
}  // namespace corvanta::app::texts
