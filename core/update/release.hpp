#pragma once
// The release record of the update feed, also kept by the update store while
// a downloaded package waits to be installed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/base/json.hpp"
#include "core/update/version.hpp"

namespace corvanta::update {

enum class Architecture : uint8_t { x86_64, aarch64 };
enum class PackageFormat : uint8_t { deb, rpm, arch };

std::string_view architecture_word(Architecture architecture);
std::string_view format_word(PackageFormat format);
std::optional<Architecture> architecture_from_word(std::string_view word);
std::optional<PackageFormat> format_from_word(std::string_view word);

struct Target {
  std::string os;
  Architecture architecture = Architecture::x86_64;
  PackageFormat format = PackageFormat::deb;
  friend bool operator==(const Target&, const Target&) = default;
};

using Sha256 = std::array<unsigned char, 32>;

// 64 lower-case hexadecimal digits.
std::string sha256_hex(const Sha256& digest);

struct Manifest {
  Version version;
  std::string notes;  // Markdown; empty when the feed gives none
  std::string url;
  uint64_t size = 0;
  Sha256 sha256{};
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

struct HelperCompatibility {
  Version version;
  Version minimum_resident;
  uint32_t wire_version = 0;
  friend bool operator==(const HelperCompatibility&, const HelperCompatibility&) = default;
};

struct SourceSet {
  std::string app;
  std::string daemon;
  std::string pylor;
  std::string shared;
  std::optional<std::string> helper;
  friend bool operator==(const SourceSet&, const SourceSet&) = default;
};

struct Compatibility {
  Version minimum_app;
  Version daemon_version;
  uint32_t control_protocol = 0;
  std::optional<HelperCompatibility> helper;
  SourceSet sources;
  uint32_t gui_schema = 0;
  uint32_t daemon_schema = 0;
  uint32_t enrollment_schema = 0;
  friend bool operator==(const Compatibility&, const Compatibility&) = default;
};

struct Release {
  uint32_t schema_version = 0;
  Target target;
  Manifest artifact;
  Compatibility compatibility;
  bool withdrawn = false;
  friend bool operator==(const Release&, const Release&) = default;
};

// Strict reading: unknown keys are skipped, a listed key given twice, a
// missing required key, a wrong JSON type or an integer out of range is an
// error for the whole record. The error text is for logs only.
Expected<Release, std::string> read_release(std::string_view json_bytes);
Expected<Release, std::string> release_from_json(const json::Value& value);

// Compact JSON, keys in declared order, every key present (absent optional
// values as null, notes as a string even when empty).
json::Value release_to_json(const Release& release);
std::string write_release(const Release& release);

}  // namespace corvanta::update
