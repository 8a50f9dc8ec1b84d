#include "src/app/texts/setting_text.hpp"

#include <gtest/gtest.h>

namespace corvanta::app::texts {
namespace {

struct ParseCase {
  std::string label;
  std::string text;
  std::optional<SettingValue> value;  // none: refused with `message`
  std::string message;
};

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
          return false;
        }
      },
      a);
}

TEST(ParseSettingText, AcceptsAndRefusesByRowLabel) {
  const std::string name64(64, 'x');
  const std::string mesh48(48, 'm');
  std::string accented32;  // 32 letters, 64 bytes
  for (int i = 0; i < 32; ++i) accented32 += "\u00e9";
  const std::string name_message(kNameLengthMessage);
  const std::string mtu_message(kMtuRangeMessage);
  using setting_edit::DisplayName, setting_edit::MeshName, setting_edit::Mtu, setting_edit::RelayEndpoints,
      setting_edit::RendezvousEndpoints, setting_edit::EnableTun;
  const ParseCase cases[] = {
      {"Display name", name64, DisplayName{name64}, {}},
      {"Display name", name64 + "y", std::nullopt, name_message},
      {"Display name", "", std::nullopt, name_message},
      {"Display name", "  ", DisplayName{"  "}, {}},
      {"Display name", accented32, DisplayName{accented32}, {}},
      {"Display name", accented32 + "\u00e9", std::nullopt, name_message},
      {"Mesh name", mesh48, MeshName{mesh48}, {}},
      {"Mesh name", mesh48 + "m", std::nullopt, name_message},
      {"Mesh name", "   ", std::nullopt, name_message},
      {"Mesh name", "\u3000\u00a0", std::nullopt, name_message},
      {"Mesh name", " home ", MeshName{" home "}, {}},
      {"Overlay MTU", "576", Mtu{576}, {}},
      {"Overlay MTU", "9000", Mtu{9000}, {}},
      {"Overlay MTU", "+1400", Mtu{1400}, {}},
      {"Overlay MTU", "575", std::nullopt, mtu_message},
      {"Overlay MTU", "9001", std::nullopt, mtu_message},
      {"Overlay MTU", " 1400", std::nullopt, mtu_message},
      {"Overlay MTU", "1400 ", std::nullopt, mtu_message},
      {"Overlay MTU", "-1400", std::nullopt, mtu_message},
      {"Overlay MTU", "+", std::nullopt, mtu_message},
      {"Overlay MTU", "-", std::nullopt, mtu_message},
      {"Overlay MTU", "", std::nullopt, mtu_message},
      {"Overlay MTU", "++1400", std::nullopt, mtu_message},
      {"Overlay MTU", "99999", std::nullopt, mtu_message},
      {"Overlay MTU", "65936", std::nullopt, mtu_message},  // 1400 after wrapping at 16 bits
      {"Rendezvous", "a.example:7000, b.example", RendezvousEndpoints{{"a.example:7000", "b.example"}}, {}},
      {"Rendezvous", "a,,b,", RendezvousEndpoints{{"a", "", "b", ""}}, {}},
      {"Rendezvous", "user@host", std::nullopt, name_message},
      {"Rendezvous", "host?x", std::nullopt, name_message},
      {"Rendezvous", "host#x", std::nullopt, name_message},
      {"Rendezvous", std::string("host\0x", 6), std::nullopt, name_message},
      {"Rendezvous", "a\nb", std::nullopt, name_message},
      {"Rendezvous", "  ", std::nullopt, name_message},
      {"Relays", "Automatic", RelayEndpoints{}, {}},
      {"Relays", "   ", RelayEndpoints{}, {}},
      {"Relays", "", RelayEndpoints{}, {}},
      {"Relays", "automatic", RelayEndpoints{{"automatic"}}, {}},
      {"Relays", " r1 ,\u00a0r2", RelayEndpoints{{"r1", "r2"}}, {}},
      {"Routable overlay IPs (TUN)", "On", EnableTun{true}, {}},
      {"Routable overlay IPs (TUN)", "on", EnableTun{false}, {}},
      {"Routable overlay IPs (TUN)", "Off", EnableTun{false}, {}},
      {"Shell runs as", "root", std::nullopt, name_message},
      {"display name", "x", std::nullopt, name_message},
  };
  for (const ParseCase& c : cases) {
    const auto parsed = parse_setting_text(c.label, c.text);
    if (c.value) {
      ASSERT_TRUE(parsed.has_value()) << c.label << " [" << c.text << "]: " << parsed.error();
      EXPECT_TRUE(same_edit(*parsed, *c.value)) << c.label << " [" << c.text << "]";
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.label << " [" << c.text << "]";
      EXPECT_EQ(parsed.error(), c.message) << c.label << " [" << c.text << "]";
    }
  }
}

TEST(SettingTextFromSettings, WordsEachEditableRow) {
  config::PeerSettings settings;
  settings.display_name = "Alpha";
  settings.mesh_name = "home";
  settings.rendezvous_endpoints = {"a", "b"};
  settings.relay_endpoints = {};
  settings.mtu = 1280;
  settings.enable_tun = true;
  const std::pair<std::string, std::string> cases[] = {
      {"Display name", "Alpha"}, {"Mesh name", "home"},  {"Rendezvous", "a, b"},
      {"Relays", ""},            {"Overlay MTU", "1280"}, {"Routable overlay IPs (TUN)", "On"},
      {"Shell", ""},             {"Password", ""},
  };
  for (const auto& [label, text] : cases) EXPECT_EQ(setting_text_from_settings(label, settings), text) << label;
  settings.enable_tun = false;
  EXPECT_EQ(setting_text_from_settings("Routable overlay IPs (TUN)", settings), "Off");
}

// The form a committed text comes back in from the draft.
TEST(SettingTextOfValue, IsTheDraftsWordingOfTheParsedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"Relays", "a,b"}, {"Overlay MTU", "+1400"}, {"Relays", "Automatic"}, {"Display name", " x "},
      {"Routable overlay IPs (TUN)", "On"},
  };
  const std::string shown[] = {"a, b", "1400", "", " x ", "On"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto parsed = parse_setting_text(cases[i].first, cases[i].second);
    ASSERT_TRUE(parsed.has_value()) << cases[i].second;
    EXPECT_EQ(setting_text_of_value(cases[i].first, *parsed), shown[i]) << cases[i].second;
  }
}

}  // namespace
}  // namespace corvanta::app::texts
