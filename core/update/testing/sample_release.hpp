#pragma once
// A release that passes every feed check on an x86-64 installation of the
// given format, and the feed configuration that trusts the test key.

#include <string>

#include "core/update/feed.hpp"
#include "core/update/release.hpp"
#include "core/update/testing/feed_signer.hpp"

namespace corvanta::update::testing {

// Version 0.4.0, schemas 1, minimum_app 0.3.0, control protocol 5, no helper
// block, artifact under the build's artifact prefix.
Release sample_release(PackageFormat format = PackageFormat::deb);

// A signed feed of the sample release, its notes padded so the whole feed
// text is exactly the feed size limit.
std::string full_size_feed();

// The configuration this build makes for `format` when it trusts `signer`'s key.
FeedConfig test_feed_config(PackageFormat format = PackageFormat::deb, const FeedSigner& signer = FeedSigner());

}  // namespace corvanta::update::testing
