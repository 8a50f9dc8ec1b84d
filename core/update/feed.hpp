#pragma once
// The signed update feed: which package format this installation came from,
// the feed configuration, and the checks a fetched feed must pass before any
// other code looks at the release it carries.
//
// Feed text: one line of base64 signature, a line feed, then the body (one
// JSON release record), used exactly as received. The signature covers the
// domain line "corvanta-linux-feed-v1\n" followed by the body.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/expected.hpp"
#include "core/update/ed25519_strict.hpp"
#include "core/update/release.hpp"
#include "core/update/update_error.hpp"

namespace corvanta::update {

inline constexpr std::string_view kFeedDomainLine = "corvanta-linux-feed-v1\n";
inline constexpr size_t kMaxFeedBytes = 65536;
inline constexpr size_t kMaxSignatureLine = 96;
inline constexpr uint64_t kMaxPackageSize = 26214400;
inline constexpr std::string_view kPackageFormatMarker = "/usr/share/corvanta/package-format";

// The artifact URL's required ending for a package format: ".deb", ".rpm", ".pkg.tar.zst".
std::string_view artifact_suffix(PackageFormat format);

// The processor this program is built for.
Architecture build_architecture();

struct FeedConfig {
  std::string feed_url;
  std::string artifact_prefix;
  Target target;
  std::vector<Ed25519Key> trusted_keys;  // each a canonical curve point, in the built-in order
  uint64_t max_package_size = kMaxPackageSize;
};

// The marker's whole content, trimmed of white space, names the format;
// anything else (missing, unreadable, not UTF-8, another word) gives nothing.
std::optional<PackageFormat> read_package_format(const std::filesystem::path& marker);

// The configuration of this build: the host must be the service domain, and
// every comma-separated key must be canonical base64 of 32 bytes that decode
// as a curve point. Any failure gives nothing, silently.
std::optional<FeedConfig> feed_configuration(std::string_view key_text, std::string_view host,
                                             PackageFormat format);

Expected<FeedConfig, UpdateError> build_feed_config(std::string feed_url, std::string artifact_prefix,
                                                    Target target, std::vector<Ed25519Key> keys,
                                                    uint64_t max_package_size);

Expected<Release, UpdateError> verify_feed(std::string_view feed, const FeedConfig& config);

// The revision texts of a release: 40 lower-case hex digits each.
bool check_source_revisions(const SourceSet& sources);

// What the transport returns for a GET of the feed URL: a transport failure
// text, or a status with at most kMaxFeedBytes of body and whether there was more.
struct FeedResponse {
  uint16_t status = 0;
  std::string body;
  bool overflowed = false;
};
using FeedFetch = Expected<FeedResponse, std::string>;

struct FeedFetchError {
  enum class Kind : uint8_t { Transport, HttpStatus, BodyTooLarge, EmptyBody };
  Kind kind = Kind::Transport;
  std::string transport_text;  // Transport
  uint16_t status = 0;         // HttpStatus

  // "Transport(...)", "HttpStatus(404)", "BodyTooLarge", "EmptyBody".
  std::string text() const;
  friend bool operator==(const FeedFetchError&, const FeedFetchError&) = default;
};

// FetchFailed, Rejected or Verified.
using FeedVerdict = std::variant<FeedFetchError, UpdateError, Release>;

FeedVerdict check_feed_response(const FeedFetch& fetch, const FeedConfig& config);

}  // namespace corvanta::update
