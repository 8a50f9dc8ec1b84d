/*
 * Decides whether a fetched update feed yields a release that may be offered. Key text, host and
 * package format become a FeedConfig through feed_configuration and build_feed_config, which
 * refuse unusable settings up front. check_feed_response then screens the HTTP result and passes
 * the body to verify_feed, which checks the signature before it parses anything and compares the
 * parsed release with that same config. Each refusal maps to its own error kind, so the order of
 * the checks decides which one a caller sees.
 */
#include "core/update/feed.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "core/base/base64.hpp"
#include "core/base/owned_fd.hpp"
#include "core/base/unicode_space.hpp"
#include "core/base/utf8.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/update_url.hpp"

namespace corvanta::update {
namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal may interrupt the read before any data arrives; that is no failure, so the read
      // is repeated.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

// Exactly 40 lower-case hex digits; upper case is refused, so a revision has one spelling.
bool is_revision(std::string_view text) {
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool compatibility_consistent(const Compatibility& compatibility) {
  if (!check_source_revisions(compatibility.sources)) return false;
  if (compatibility.control_protocol < 1 || compatibility.gui_schema < 1 || compatibility.daemon_schema < 1 ||
      compatibility.enrollment_schema < 1)
    return false;
  // The helper's source revision and its compatibility record come together or not at all.
  if (compatibility.sources.helper.has_value() != compatibility.helper.has_value()) return false;
  if (compatibility.helper) {
    const HelperCompatibility& helper = *compatibility.helper;
    // A helper must satisfy its own minimum: version 3 with minimum_resident 4 is refused.
    if (helper.wire_version < 1 || helper.version < helper.minimum_resident) return false;
  }
  return true;
}

// The prefix ends in a slash, which build_feed_config enforces, so the match stops at a path
// boundary: a prefix ending in "/downloads/" does not admit "/downloads-x/a.deb". The suffix ties
// the file name to the package format.
bool artifact_url_allowed(const std::string& url, const FeedConfig& config, PackageFormat format) {
  return check_update_url(url) && url.starts_with(config.artifact_prefix) && url.ends_with(artifact_suffix(format)) &&
         url.size() > config.artifact_prefix.size();
}

}  // namespace

std::string_view artifact_suffix(PackageFormat format) {
  switch (format) {
    case PackageFormat::deb: return ".deb";
    case PackageFormat::rpm: return ".rpm";
    case PackageFormat::arch: return ".pkg.tar.zst";
  }
  return ".deb";
}

Architecture build_architecture() {
#if defined(__x86_64__)
  return Architecture::x86_64;
#elif defined(__aarch64__)
  return Architecture::aarch64;
#else
#error "updates know x86-64 and AArch64 builds only"
#endif
}

// An unreadable marker and one that is not valid UTF-8 both give nullopt; space around the word,
// such as a final newline, is ignored.
std::optional<PackageFormat> read_package_format(const std::filesystem::path& marker) {
  auto content = read_whole_file(marker);
  if (!content || !utf8::is_valid(*content)) return std::nullopt;
  return format_from_word(trim_unicode_space(*content));
}

// One bad piece refuses the whole key list instead of being skipped. The loop runs at least once,
// so empty key text is tested as a single empty piece and fails the 32-byte check, as does the
// empty piece after a trailing comma.
std::optional<FeedConfig> feed_configuration(std::string_view key_text, std::string_view host,
                                             PackageFormat format) {
  if (host != service_domain()) return std::nullopt;
  std::vector<Ed25519Key> keys;
  size_t start = 0;
  while (true) {
    size_t comma = key_text.find(',', start);
    // The last piece has no comma after it and runs to the end of the text.
    std::string_view piece = key_text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto bytes = base64_decode(trim_unicode_space(piece));
    if (!bytes || bytes->size() != 32) return std::nullopt;
    Ed25519Key key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    keys.push_back(key);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  Architecture architecture = build_architecture();
  std::string architecture_text(architecture_word(architecture));
  std::string format_text(format_word(format));
  std::string feed_url = "https://" + std::string(host) + "/downloads/linux-app/stable/" + architecture_text + "/" +
                         format_text + "/feed";
  std::string artifact_prefix = "https://" + std::string(host) + "/downloads/";
  auto config = build_feed_config(std::move(feed_url), std::move(artifact_prefix),
                                  Target{"linux", architecture, format}, std::move(keys), kMaxPackageSize);
  if (!config) return std::nullopt;
  return std::move(*config);
}

// Checks everything itself, since callers may pass values that did not come from
// feed_configuration. Each key must decode to a curve point, so a mistyped key can fail here and
// not later as a bad signature on every feed.
Expected<FeedConfig, UpdateError> build_feed_config(std::string feed_url, std::string artifact_prefix,
                                                    Target target, std::vector<Ed25519Key> keys,
                                                    uint64_t max_package_size) {
  constexpr UpdateError::Kind kBad = UpdateError::Kind::Configuration;
  if (target.os != "linux") return std::unexpected(kBad);
  if (!check_update_url(feed_url) || !check_update_url(artifact_prefix)) return std::unexpected(kBad);
  if (artifact_prefix.empty() || artifact_prefix.back() != '/') return std::unexpected(kBad);
  if (max_package_size == 0) return std::unexpected(kBad);
  for (const Ed25519Key& key : keys)
    if (!ed25519_point_decodes(key)) return std::unexpected(kBad);
  if (keys.empty()) return std::unexpected(kBad);
  return FeedConfig{std::move(feed_url), std::move(artifact_prefix), std::move(target), std::move(keys),
                    max_package_size};
}

bool check_source_revisions(const SourceSet& sources) {
  return is_revision(sources.app) && is_revision(sources.daemon) && is_revision(sources.pylor) &&
         is_revision(sources.shared) && (!sources.helper || is_revision(*sources.helper));
}

// The feed is one line of base64 holding a 64-byte signature, a newline, then the release body.
// The checks after the signature run from general to specific, with withdrawal last: a Withdrawn
// error therefore means the release was signed, meant for this target and otherwise acceptable.
Expected<Release, UpdateError> verify_feed(std::string_view feed, const FeedConfig& config) {
  using Kind = UpdateError::Kind;
  size_t line_end = feed.find('\n');
  // The length limit is applied before decoding, so an overlong first line costs no base64 work.
  if (line_end == std::string_view::npos || line_end > kMaxSignatureLine) return std::unexpected(Kind::Malformed);
  auto signature_bytes = base64_decode(feed.substr(0, line_end));
  if (!signature_bytes || signature_bytes->size() != 64) return std::unexpected(Kind::Malformed);
  Ed25519Signature signature;
  std::copy(signature_bytes->begin(), signature_bytes->end(), signature.begin());

  std::string_view body = feed.substr(line_end + 1);
  std::string message;
  message.reserve(kFeedDomainLine.size() + body.size());
  // The signature covers the domain line followed by the body, so a signature made over the body
  // alone does not verify. The body is used byte for byte; even a changed line ending breaks it.
  message.append(kFeedDomainLine).append(body);
  // One matching key is enough, which lets old and new keys be listed side by side during a change
  // of keys.
  bool trusted = std::any_of(config.trusted_keys.begin(), config.trusted_keys.end(),
                             [&](const Ed25519Key& key) { return ed25519_verify_strict(key, message, signature); });
  if (!trusted) return std::unexpected(Kind::Signature);

  // Parsing starts only here, so read_release sees no bytes that a configured key has not signed.
  auto read = read_release(body);
  if (!read) return std::unexpected(Kind::Schema);
  Release& release = *read;
  if (release.schema_version != 1) return std::unexpected(Kind::Schema);
  // A genuine signature is not enough: a feed signed for another architecture or package format
  // stops here.
  if (release.target != config.target) return std::unexpected(Kind::Target);
  if (!artifact_url_allowed(release.artifact.url, config, release.target.format)) return std::unexpected(Kind::Url);
  if (release.artifact.size < 1 || release.artifact.size > config.max_package_size)
    return std::unexpected(Kind::Size);
  if (!compatibility_consistent(release.compatibility)) return std::unexpected(Kind::Compatibility);
  if (release.withdrawn) return std::unexpected(Kind::Withdrawn);
  return std::move(release);
}

std::string FeedFetchError::text() const {
  switch (kind) {
    case Kind::Transport: return "Transport(" + transport_text + ")";
    case Kind::HttpStatus: return "HttpStatus(" + std::to_string(status) + ")";
    case Kind::BodyTooLarge: return "BodyTooLarge";
    case Kind::EmptyBody: return "EmptyBody";
  }
  return "Transport";
}

// Overflow is tested before the status, so an oversized response with status 500 reports
// BodyTooLarge, not HttpStatus(500). Only status 200 goes on; other success codes such as 204
// count as errors.
FeedVerdict check_feed_response(const FeedFetch& fetch, const FeedConfig& config) {
  using Kind = FeedFetchError::Kind;
  if (!fetch) return FeedFetchError{Kind::Transport, fetch.error(), 0};
  if (fetch->overflowed) return FeedFetchError{Kind::BodyTooLarge, {}, 0};
  if (fetch->status != 200) return FeedFetchError{Kind::HttpStatus, {}, fetch->status};
  // Holds the limit even when the fetch did not flag an overflow; a body of exactly kMaxFeedBytes
  // passes.
  if (fetch->body.size() > kMaxFeedBytes) return FeedFetchError{Kind::BodyTooLarge, {}, 0};
  if (fetch->body.empty()) return FeedFetchError{Kind::EmptyBody, {}, 0};
  auto release = verify_feed(fetch->body, config);
  if (!release) return release.error();
  return std::move(*release);
}

}  // namespace corvanta::update
