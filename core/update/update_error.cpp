/*
 * Turns refusal reasons into short, single-line text for messages and logs. UpdateError::text
 * names its kind and, for a package refusal, wraps whatever ArtifactError::text returns. That
 * method in turn sends a version string reported by a package through quoted, so a newline or
 * quote inside it stays escaped.
 */
#include "core/update/update_error.hpp"

#include <cstdio>

namespace corvanta::update {
namespace {

// The found text as a quoted literal that stays on one line.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string ArtifactError::text() const {
  switch (kind) {
    case Kind::Size:
      return "Size { expected: " + std::to_string(expected) + ", actual: " + std::to_string(actual) + " }";
    case Kind::Oversize: return "Oversize";
    case Kind::Hash: return "Hash";
    case Kind::ProductVersion:
      // An absent version prints None without quotes, so it stays distinct from a reported string
      // "None", which prints Some("None").
      return "ProductVersion { found: " + (found ? "Some(" + quoted(*found) + ")" : std::string("None")) + " }";
  }
  return "Hash";
}

std::string UpdateError::text() const {
  switch (kind) {
    case Kind::Configuration: return "Configuration";
    case Kind::Malformed: return "Malformed";
    case Kind::Signature: return "Signature";
    case Kind::Schema: return "Schema";
    case Kind::Target: return "Target";
    case Kind::Url: return "Url";
    case Kind::Size: return "Size";
    case Kind::Compatibility: return "Compatibility";
    case Kind::Withdrawn: return "Withdrawn";
    // The bare-kind constructor can produce Artifact with no payload, hence the plain fallback.
    case Kind::Artifact: return artifact ? "Artifact(" + artifact->text() + ")" : std::string("Artifact");
    case Kind::PrivateStorage: return "PrivateStorage";
    case Kind::Cancelled: return "Cancelled";
    case Kind::SubmissionCommitted: return "SubmissionCommitted";
    case Kind::Obsolete: return "Obsolete";
    case Kind::RevalidationRequired: return "RevalidationRequired";
    case Kind::Rollback: return "Rollback";
  }
  return "Configuration";
}

}  // namespace corvanta::update
