#pragma once
// Why a feed, a release, a pending record or a package was refused.

#include <cstdint>
#include <optional>
#include <string>

namespace corvanta::update {

// A package file that is not the one the release describes.
struct ArtifactError {
  enum class Kind : uint8_t { Size, Oversize, Hash, ProductVersion };
  Kind kind = Kind::Hash;
  uint64_t expected = 0;              // Size: the signed byte count
  uint64_t actual = 0;                // Size: the file's byte count
  std::optional<std::string> found;   // ProductVersion: what the package reported

  static ArtifactError size(uint64_t expected, uint64_t actual) { return {Kind::Size, expected, actual, {}}; }
  static ArtifactError oversize() { return {Kind::Oversize, 0, 0, {}}; }
  static ArtifactError hash() { return {Kind::Hash, 0, 0, {}}; }
  static ArtifactError product_version(std::optional<std::string> found) {
    return {Kind::ProductVersion, 0, 0, std::move(found)};
  }

  // "Size { expected: 10, actual: 9 }", "ProductVersion { found: Some(\"0.3.5\") }".
  std::string text() const;
  friend bool operator==(const ArtifactError&, const ArtifactError&) = default;
};

struct UpdateError {
  enum class Kind : uint8_t {
    Configuration,
    Malformed,
    Signature,
    Schema,
    Target,
    Url,
    Size,
    Compatibility,
    Withdrawn,
    Artifact,
    PrivateStorage,
    Cancelled,
    SubmissionCommitted,
    Obsolete,
    RevalidationRequired,
    Rollback,
  };
  Kind kind = Kind::Configuration;
  std::optional<ArtifactError> artifact;  // set exactly when kind is Artifact

  // Implicit, so a bare kind reads as the error it names.
  UpdateError(Kind kind) : kind(kind) {}
  explicit UpdateError(ArtifactError error) : kind(Kind::Artifact), artifact(std::move(error)) {}

  // The variant's name; Artifact carries its reason: "Artifact(Hash)".
  std::string text() const;
  friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

}  // namespace corvanta::update
