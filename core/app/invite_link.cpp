/*
 * Turns the text of an invite link into an InviteLink, or into the first problem found.
 * parse_invite_link trims the text, checks scheme and host, then decodes the query pieces into a
 * RequiredValues table whose slots follow kRequiredKeys. Presence of the keys is checked before
 * their content, so a missing key is reported ahead of a malformed one. decode_query_component
 * does not fail: it falls back to less decoded text.
 */
#include "core/app/invite_link.hpp"

#include <array>
#include <optional>

#include "core/base/unicode_space.hpp"
#include "core/base/utf8.hpp"
#include "core/rules/mesh_address.hpp"

namespace corvanta::app {
namespace {

constexpr std::string_view kScheme = "corvanta://";
// The order matters: slots 0 and 1 become the mesh name and h_value, slots from 2 on must be
// base32, and an error names the first bad key in this order, not in link order.
constexpr std::array<char, 5> kRequiredKeys{'n', 'h', 'k', 't', 'g'};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_base32(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value)
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  return true;
}

bool starts_with_scheme(std::string_view text) {
  if (text.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// The values of the five keys the link must carry; the secret ones are wiped
// with the table.
struct RequiredValues {
  std::array<std::optional<SecretString>, kRequiredKeys.size()> values;

  void set(std::string_view key, std::string value) {
    // A later duplicate overwrites an earlier value, and a key that matches no slot is dropped.
    // "N" does not fill the slot of 'n'.
    for (size_t i = 0; i < kRequiredKeys.size(); ++i)
      if (key.size() == 1 && key[0] == kRequiredKeys[i]) values[i] = SecretString(value);
    secure_wipe(value);
  }
};

}  // namespace

std::string decode_query_component(std::string_view text) {
  std::string plus(text);
  // Done before the escapes are decoded, so that "%2B" still yields a real plus.
  for (char& c : plus)
    if (c == '+') c = ' ';
  std::string decoded;
  decoded.reserve(plus.size());
  for (size_t i = 0; i < plus.size(); ++i) {
    if (plus[i] != '%') {
      decoded += plus[i];
      continue;
    }
    // A digit cut off by the end of the text counts as a broken one: "end%" gives -1 twice and is
    // returned as it stands.
    int high = i + 1 < plus.size() ? hex_value(plus[i + 1]) : -1;
    int low = i + 2 < plus.size() ? hex_value(plus[i + 2]) : -1;
    if (high < 0 || low < 0) {
      secure_wipe(decoded);
      return plus;
    }
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!utf8::is_valid(decoded)) {
    secure_wipe(decoded);
    return plus;
  }
  secure_wipe(plus);
  return decoded;
}

Expected<InviteLink, InviteLinkError> parse_invite_link(std::string_view text) {
  using Kind = InviteLinkError::Kind;
  const std::string_view trimmed = trim_unicode_space(text);
  if (!starts_with_scheme(trimmed)) return std::unexpected(InviteLinkError{Kind::NotInviteLink});
  const std::string_view rest = trimmed.substr(kScheme.size());
  const size_t question = rest.find('?');
  const std::string_view authority = rest.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);
  if (authority.substr(0, authority.find('/')).empty()) return std::unexpected(InviteLinkError{Kind::MissingHost});

  RequiredValues table;
  // The last piece moves start to size + 1, which ends the loop; an empty query makes one pass
  // with an empty piece.
  for (size_t start = 0; start <= query.size();) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    const std::string key = decode_query_component(piece.substr(0, equals));
    // A key without "=" is stored as an empty string, so it counts as present: a bare "n" gives an
    // empty mesh name.
    table.set(key, equals == std::string_view::npos ? std::string() : decode_query_component(piece.substr(equals + 1)));
  }
  for (size_t i = 0; i < kRequiredKeys.size(); ++i)
    if (!table.values[i]) return std::unexpected(InviteLinkError{Kind::MissingKey, kRequiredKeys[i]});
  // Starts at 'k': "n" and "h" may be empty or hold other text, while is_base32 refuses an empty
  // value.
  for (size_t i = 2; i < kRequiredKeys.size(); ++i)
    if (!is_base32(table.values[i]->view())) return std::unexpected(InviteLinkError{Kind::InvalidKey, kRequiredKeys[i]});

  return InviteLink{rules::normalize_endpoint(authority, rules::kDefaultRendezvousPort),
                    std::string(table.values[0]->view()), std::string(table.values[1]->view()), SecretString(trimmed)};
}

}  // namespace corvanta::app
