/*
 * Fills a release with fixed values, pads and signs one to the size limit, and builds a feed
 * configuration around a signer's public key. The architecture and the download domain come from
 * the build's settings, so the sample follows the build it is compiled into.
 */
#include "core/update/testing/sample_release.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/update/build_settings.hpp"

namespace corvanta::update::testing {

Release sample_release(PackageFormat format) {
  Release release;
  release.schema_version = 1;
  release.target = Target{"linux", build_architecture(), format};
  release.artifact.version = Version{0, 4, 0};
  release.artifact.url = "https://" + std::string(service_domain()) + "/downloads/linux-app/corvanta-0.4.0" +
                         std::string(artifact_suffix(format));
  release.artifact.size = 4096;
  // For the 32 bytes of a SHA-256 digest this gives 1, 8, 15 and so on up to 218: no byte is zero
  // or repeated, so swapped bytes show.
  for (size_t i = 0; i < release.artifact.sha256.size(); ++i)
    release.artifact.sha256[i] = static_cast<unsigned char>(i * 7 + 1);
  Compatibility& compatibility = release.compatibility;
  compatibility.minimum_app = Version{0, 3, 0};
  compatibility.daemon_version = Version{0, 4, 0};
  compatibility.control_protocol = 5;
  compatibility.sources = SourceSet{std::string(40, 'a'), std::string(40, 'b'), std::string(40, 'c'),
                                    std::string(40, 'd'), std::nullopt};
  compatibility.gui_schema = 1;
  compatibility.daemon_schema = 1;
  compatibility.enrollment_schema = 1;
  return release;
}

std::string full_size_feed() {
  Release release = sample_release();
  std::string empty_notes_feed = FeedSigner().feed(write_release(release));
  // The base64 signature has the same length for every body, so the notes alone fill the gap up to
  // the limit.
  release.artifact.notes.assign(kMaxFeedBytes - empty_notes_feed.size(), 'n');
  return FeedSigner().feed(write_release(release));
}

FeedConfig test_feed_config(PackageFormat format, const FeedSigner& signer) {
  auto config = feed_configuration(signer.public_key_base64(), service_domain(), format);
  if (!config) {
    std::fputs("test feed configuration refused\n", stderr);
    std::abort();
  }
  return std::move(*config);
}

}  // namespace corvanta::update::testing
