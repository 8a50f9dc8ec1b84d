#pragma once
// What the system's package tools say about a downloaded package, and the
// store name of a package file. The tools' output is judged exactly: the
// package must be this application's, release "1", for 64-bit x86.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/expected.hpp"
#include "core/update/release.hpp"
#include "core/update/update_error.hpp"

namespace corvanta::update {

inline constexpr std::string_view kPackageName = "corvanta-linux";

// "package-" + the artifact's SHA-256 in lower-case hex + "." + the format's extension.
std::string package_file_name(const Release& release);

// The extension of a format's store file: "deb", "rpm", "pkg.tar.zst".
std::string_view package_file_extension(PackageFormat format);

// Lines as the tools write them: each ends at a line feed (a carriage return
// before it is dropped); a final line feed does not start another line.
std::vector<std::string_view> tool_output_lines(std::string_view text);

// The text before and after the first ": ", or nothing when there is none.
std::optional<std::pair<std::string_view, std::string_view>> split_field_line(std::string_view line);

// The rest of the one line that starts with `prefix`; none or several: `Target`.
Expected<std::string, UpdateError> unique_line_value(std::string_view text, std::string_view prefix);

// The product version (without the package release) from the format's tool
// output, or `Target` when the output does not describe the expected package.
Expected<std::string, UpdateError> package_version_from_tool_output(PackageFormat format,
                                                                    std::string_view output);

}  // namespace corvanta::update
