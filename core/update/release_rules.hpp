#pragma once
// Whether a verified release suits this installation, and whether a package
// file is the one the release describes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/update/local_facts.hpp"
#include "core/update/release.hpp"
#include "core/update/update_error.hpp"

namespace corvanta::update {

// Rollback for older schemas or an older release; Compatibility when this
// installation cannot take the release.
Expected<void, UpdateError> check_release_compatibility(const Release& release, const LocalFacts& facts);

Expected<void, ArtifactError> check_artifact(const Manifest& manifest, uint64_t actual_size,
                                             const Sha256& actual_sha256,
                                             std::optional<std::string_view> product_version);

}  // namespace corvanta::update
