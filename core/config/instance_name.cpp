#include "core/config/instance_name.hpp"

#include <algorithm>

#include "core/base/utf8.hpp"

namespace corvanta::config {

namespace {

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Lower-cases for naming purposes. The result is sanitized afterwards, which
// turns every non-ASCII character into "-", so only the characters whose full
// Unicode lower-case form contains ASCII letters matter beyond A-Z: KELVIN
// SIGN (U+212A) lower-cases to "k", and CAPITAL I WITH DOT ABOVE (U+0130) to
// "i" followed by a combining dot. Every other character keeps its count of
// one non-ASCII character, so it is passed on unchanged.
std::string lower_for_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t bad = 0;
    size_t n = utf8::sequence_length(text, bad);
    if (n == 0) {
      out.append(text.substr(0, bad));
      text.remove_prefix(bad);
      continue;
    }
    std::string_view ch = text.substr(0, n);
    if (n == 1) {
      char c = ch[0];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (ch == "\xE2\x84\xAA") {
      out += 'k';
    } else if (ch == "\xC4\xB0") {
      out += "i\xCC\x87";
    } else {
      out.append(ch);
    }
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace

Expected<void, InstanceNameError> parse_instance_name(std::string_view name) {
  using Kind = InstanceNameError::Kind;
  if (name.empty()) return std::unexpected(InstanceNameError{Kind::Empty, {}});
  if (name == "." || name == "..") return std::unexpected(InstanceNameError{Kind::DotSegment, {}});
  if (!std::ranges::all_of(name, allowed)) {
    return std::unexpected(InstanceNameError{Kind::InvalidCharacter, std::string(name)});
  }
  return {};
}

Expected<std::string, InstanceNameError> check_instance_name(std::string_view name) {
  if (auto ok = parse_instance_name(name); !ok) return std::unexpected(ok.error());
  return std::string(name);
}

std::string sanitize_instance_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t bad = 0;
    size_t n = utf8::sequence_length(text, bad);
    if (n == 1 && allowed(text[0])) {
      out += text[0];
    } else {
      out += '-';
    }
    text.remove_prefix(n == 0 ? bad : n);
  }
  return out;
}

std::string unique_instance_name(std::string_view mesh_name, const std::vector<std::string>& taken) {
  if (taken.empty()) return "default";
  std::string candidate = sanitize_instance_name(lower_for_name(mesh_name));
  candidate.erase(0, candidate.find_first_not_of('-') == std::string::npos
                         ? candidate.size()
                         : candidate.find_first_not_of('-'));
  if (!parse_instance_name(candidate)) candidate = "mesh";
  auto is_taken = [&](const std::string& name) { return std::ranges::find(taken, name) != taken.end(); };
  if (!is_taken(candidate)) return candidate;
  for (unsigned long counter = 2;; ++counter) {
    std::string name = candidate + "-" + std::to_string(counter);
    if (!is_taken(name)) return name;
  }
}

}  // namespace corvanta::config
