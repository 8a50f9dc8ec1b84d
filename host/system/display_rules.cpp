/*
 * The rules here keep no state between calls, and only read_os_version goes to the system by
 * itself, passing the line it reads to parse_os_release. The environment arrives as a lookup
 * function, so a caller can supply a fixed map in place of the real one. Missing or unreadable
 * input ends in a fallback value, not in an error.
 */
#include "host/system/display_rules.hpp"

#include <charconv>
#include <fstream>
#include <limits>

#include "vyx/protocol/language_tag.hpp"

namespace vyx::host {

float font_scale_for_dpi(int xft_dpi) {
  if (xft_dpi < 1) return 1.0f;
  // The division runs in double and narrows once at the end: 147456 / 1024 is 144 dpi, and 144 /
  // 96 gives 1.5.
  return static_cast<float>(static_cast<double>(xft_dpi) / 1024.0 / 96.0);
}

bool desktop_dark(uint8_t portal_scheme, bool gtk_dark) {
  // Any portal value other than 0 and 1 counts as no answer, not just kPortalSchemeUnknown.
  if (portal_scheme == 0 || portal_scheme == 1) return portal_scheme == 1;
  return gtk_dark;
}

bool scheme_dark(uint8_t override_mode, bool desktop_is_dark) {
  if (override_mode == 0) return desktop_is_dark;
  return override_mode != 1;
}

std::string locale_tag(const EnvLookup& env, std::span<const std::string> language_names) {
  for (const char* name : {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MESSAGES", "LANG"}) {
    const char* value = env(name);
    if (!value || !*value) continue;
    return language_tag_from_locale(value).value_or(kDefaultLocale);
  }
  for (const std::string& name : language_names) {
    // Unlike a variable above, a name that does not convert is passed over.
    if (auto tag = language_tag_from_locale(name)) return *tag;
  }
  return kDefaultLocale;
}

namespace {

// Parses the digits at the start of `text` and drops them; 0 when there are
// none or they do not fit.
uint16_t take_number(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  std::string_view digits = text.substr(0, n);
  // The digits go even when they overflow below, so "70000.1" yields 0 here and the caller still
  // reads 1 as the minor number.
  text.remove_prefix(n);
  uint16_t value = 0;
  if (digits.empty() || std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc()) {
    return 0;
  }
  return value;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  std::size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

}  // namespace

OsVersion parse_os_release(std::string_view release) {
  release = trim(release);
  OsVersion version;
  version.major = take_number(release);
  if (!release.empty()) {
    // The separator is not checked: "4-rc1" leaves "rc1" and so minor 0.
    release.remove_prefix(1);
    version.minor = take_number(release);
  }
  return version;
}

OsVersion read_os_version() {
  std::ifstream in("/proc/sys/kernel/osrelease");
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  return parse_os_release(line);
}

std::optional<std::string> engine_data_dir(const std::optional<std::string>& configured, const EnvLookup& env) {
  if (configured) return configured;
  if (const char* xdg = env("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg);
  if (const char* home = env("HOME"); home && *home) {
    std::string dir(home);
    if (dir.back() != '/') dir += '/';
    return dir + ".local/share";
  }
  return std::nullopt;
}

}  // namespace vyx::host
