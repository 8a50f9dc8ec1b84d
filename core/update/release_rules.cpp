/*
 * Runs two ordered lists of rules, each returning the first failure it meets, so the order of the
 * tests decides which error the caller sees. One compares a release with the facts of this
 * installation and puts rollback ahead of compatibility. The other compares a file's measured
 * size, digest and product version with the manifest.
 */
#include "core/update/release_rules.hpp"

#include <string>

namespace corvanta::update {

Expected<void, UpdateError> check_release_compatibility(const Release& release, const LocalFacts& facts) {
  const Compatibility& wanted = release.compatibility;
  // One lower schema is enough for a rollback, even if the other two are higher.
  if (wanted.gui_schema < facts.gui_schema || wanted.daemon_schema < facts.daemon_schema ||
      wanted.enrollment_schema < facts.enrollment_schema)
    return std::unexpected(UpdateError::Kind::Rollback);
  if (release.artifact.version < facts.app_version) return std::unexpected(UpdateError::Kind::Rollback);
  if (facts.app_version < wanted.minimum_app) return std::unexpected(UpdateError::Kind::Compatibility);
  if (wanted.control_protocol != facts.control_protocol) return std::unexpected(UpdateError::Kind::Compatibility);
  // The resident helper version is a minimum, but the wire version must match exactly. A release
  // without helper requirements skips both tests.
  if (wanted.helper && (facts.helper_version < wanted.helper->minimum_resident ||
                        wanted.helper->wire_version != facts.helper_wire_version))
    return std::unexpected(UpdateError::Kind::Compatibility);
  return {};
}

Expected<void, ArtifactError> check_artifact(const Manifest& manifest, uint64_t actual_size,
                                             const Sha256& actual_sha256,
                                             std::optional<std::string_view> product_version) {
  if (actual_size > manifest.size) return std::unexpected(ArtifactError::oversize());
  if (actual_size < manifest.size) return std::unexpected(ArtifactError::size(manifest.size, actual_size));
  if (actual_sha256 != manifest.sha256) return std::unexpected(ArtifactError::hash());
  if (!product_version) return std::unexpected(ArtifactError::product_version(std::nullopt));
  // Text that does not parse fails like a different version, and the error carries the text as
  // given.
  auto version = parse_version(*product_version);
  if (!version || *version != manifest.version)
    return std::unexpected(ArtifactError::product_version(std::string(*product_version)));
  return {};
}

}  // namespace corvanta::update
