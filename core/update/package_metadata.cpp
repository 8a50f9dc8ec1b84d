/*
 * Judges what the deb, rpm and arch tools print about a package and takes the product version from
 * it. The format picks one reader; each reader cuts the output into lines, compares name, release
 * and architecture exactly, and answers a mismatch with the same `Target` error. Lines and fields
 * are views into the caller's text, so that text must outlive them, while the version comes back
 * as an owned string.
 */
#include "core/update/package_metadata.hpp"

#include <map>

#include "core/base/error.hpp"

namespace corvanta::update {
namespace {

// The deb and arch outputs carry version and release in one word, so this ending is their release
// check; the rpm output has the release on its own line.
constexpr std::string_view kReleaseSuffix = "-1";

std::unexpected<UpdateError> target_error() { return std::unexpected(UpdateError(UpdateError::Kind::Target)); }

// A package version "<product version>-1" without its release ending.
Expected<std::string, UpdateError> without_release(std::string_view value) {
  // "0.3.5-1" gives "0.3.5"; "0.3.5-2" and a plain "0.3.5" are refused.
  if (value.size() < kReleaseSuffix.size() || !value.ends_with(kReleaseSuffix)) return target_error();
  return std::string(value.substr(0, value.size() - kReleaseSuffix.size()));
}

// Fields may come in any order and unknown ones are allowed.
Expected<std::string, UpdateError> deb_version(std::string_view output) {
  std::map<std::string_view, std::string_view, std::less<>> fields;
  for (std::string_view line : tool_output_lines(output)) {
    auto field = split_field_line(line);
    // A blank line has no ": " and fails the whole output. A repeated key fails too, even with an
    // equal value, because emplace then reports false.
    if (!field || !fields.emplace(field->first, field->second).second) return target_error();
  }
  auto package = fields.find("Package");
  auto version = fields.find("Version");
  auto architecture = fields.find("Architecture");
  if (package == fields.end() || version == fields.end() || architecture == fields.end()) return target_error();
  if (package->second != kPackageName || architecture->second != "amd64") return target_error();
  return without_release(version->second);
}

Expected<std::string, UpdateError> rpm_version(std::string_view output) {
  auto lines = tool_output_lines(output);
  // The order is name, version, release, architecture. The exact count keeps the indexes below in
  // range and refuses an extra blank line.
  if (lines.size() != 4) return target_error();
  if (lines[0] != kPackageName || lines[2] != "1" || lines[3] != "x86_64") return target_error();
  return std::string(lines[1]);
}

// Lines with other beginnings, such as comments, are ignored, but each of the three keys must
// occur exactly once.
Expected<std::string, UpdateError> arch_version(std::string_view output) {
  if (TRY(unique_line_value(output, "pkgname = ")) != kPackageName) return target_error();
  if (TRY(unique_line_value(output, "arch = ")) != "x86_64") return target_error();
  return without_release(TRY(unique_line_value(output, "pkgver = ")));
}

}  // namespace

std::string_view package_file_extension(PackageFormat format) {
  switch (format) {
    case PackageFormat::deb: return "deb";
    case PackageFormat::rpm: return "rpm";
    case PackageFormat::arch: return "pkg.tar.zst";
  }
  return "deb";
}

std::string package_file_name(const Release& release) {
  return "package-" + sha256_hex(release.artifact.sha256) + "." +
         std::string(package_file_extension(release.target.format));
}

std::vector<std::string_view> tool_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a line feed `end` is npos, and end + 1 would wrap to 0 and yield the same text for
    // ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

std::optional<std::pair<std::string_view, std::string_view>> split_field_line(std::string_view line) {
  size_t separator = line.find(": ");
  if (separator == std::string_view::npos) return std::nullopt;
  return std::pair{line.substr(0, separator), line.substr(separator + 2)};
}

Expected<std::string, UpdateError> unique_line_value(std::string_view text, std::string_view prefix) {
  std::optional<std::string_view> found;
  for (std::string_view line : tool_output_lines(text)) {
    if (!line.starts_with(prefix)) continue;
    // A second match is refused even when its value is the same, so the result never depends on
    // which line came first.
    if (found) return target_error();
    found = line.substr(prefix.size());
  }
  if (!found) return target_error();
  return std::string(*found);
}

Expected<std::string, UpdateError> package_version_from_tool_output(PackageFormat format,
                                                                    std::string_view output) {
  switch (format) {
    case PackageFormat::deb: return deb_version(output);
    case PackageFormat::rpm: return rpm_version(output);
    case PackageFormat::arch: return arch_version(output);
  }
  return target_error();
}

}  // namespace corvanta::update
