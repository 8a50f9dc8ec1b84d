#pragma once
// The invite link a device of a mesh hands to a new device. The joining side
// reads only the mesh's endpoint and name from it; the whole link goes to the
// daemon program on standard input.

#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/base/secret.hpp"

namespace corvanta::app {

struct InviteLink {
  std::string endpoint;   // normalised, default port 6800 left out
  std::string mesh_name;  // decoded "n"
  std::string h_value;    // decoded "h", passed on uninterpreted
  SecretString text;      // the trimmed link as given, secrets included
  friend bool operator==(const InviteLink&, const InviteLink&) = default;
};

struct InviteLinkError {
  enum class Kind { NotInviteLink, MissingHost, MissingKey, InvalidKey };
  Kind kind = Kind::NotInviteLink;
  char key = 0;  // MissingKey and InvalidKey: 'n', 'h', 'k', 't' or 'g'
  friend bool operator==(const InviteLinkError&, const InviteLinkError&) = default;
};

Expected<InviteLink, InviteLinkError> parse_invite_link(std::string_view text);

// Form decoding: "+" is a space and "%XX" a byte; with a broken escape or a
// result that is not UTF-8, only the "+" replacement applies.
std::string decode_query_component(std::string_view text);

}  // namespace corvanta::app
