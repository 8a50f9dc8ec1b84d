#pragma once
// Whether a verified release suits this installation, and whether a package
// file is the one the release describes.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/update/local_facts.hpp"
#include "core/update/release.hpp"
#include "core/update/update_error.hpp"

namespace corvanta::update {

// Rollback for older schemas or an older release; Compatibility when this
// installation cannot take the release.
std::expected<void, UpdateError> check_release_compatibility(const Release& release, const LocalFacts& facts);

std::expected<void, ArtifactError> check_artifact(const Manifest& manifest, uint64_t actual_size,
                                                  const Sha256& actual_sha256,
                                                  std::optional<std::string_view> product_version);

}  // namespace corvanta::update
