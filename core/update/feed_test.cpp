/*
 * Tests the way from a package marker and key text to a feed configuration, and from a fetched
 * response to a verdict. Release cases start from one sample, change it where needed, write it out
 * and sign it on the spot, so that a refusal comes from the rule under test and not from a stale
 * signature. Expected error kinds matter as much as the refusal itself. Some cases break two rules
 * at once and so fix which of them is reported first.
 */
#include "core/update/feed.hpp"

#include <gtest/gtest.h>

#include "core/base/base64.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/testing/sample_release.hpp"

namespace corvanta::update {
namespace {

using Kind = UpdateError::Kind;
using testing::FeedSigner;
using testing::sample_release;
using testing::test_feed_config;

std::string domain() { return std::string(service_domain()); }

// Signs the release as it stands at the call, with the signer's default key. test_feed_config()
// has to trust that key, or the cases going through here would report Kind::Signature in place of
// the rule they aim at.
Expected<Release, UpdateError> verify_signed(const Release& release, const FeedConfig& config) {
  return verify_feed(FeedSigner().feed(write_release(release)), config);
}

TEST(PackageFormatMarker, OnlyTheExactWordCounts) {
  corvanta::testing::TempDir dir;
  auto marker = dir / "package-format";
  // The no-break space and em space show that trimming covers Unicode white space, not just ASCII.
  // The literal with \xff is split because d, e and b are hex digits and would otherwise be read
  // as part of the escape.
  const std::pair<const char*, std::optional<PackageFormat>> cases[] = {
      {"deb\n", PackageFormat::deb},     {" rpm \t\n", PackageFormat::rpm}, {"arch", PackageFormat::arch},
      {"\u00a0deb\u2003", PackageFormat::deb},
      {"DEB\n", std::nullopt},           {"debian\n", std::nullopt},        {"", std::nullopt},
      {"deb rpm", std::nullopt},         {"\xff" "deb", std::nullopt},
  };
  // Each round writes the same path again. Empty content still leaves a file there, which is a
  // different case from the absent file after the loop.
  for (const auto& [content, format] : cases) {
    corvanta::testing::write_file(marker, content);
    EXPECT_EQ(read_package_format(marker), format) << content;
  }
  EXPECT_EQ(read_package_format(dir / "missing"), std::nullopt);
}

TEST(FeedConfiguration, BuildsTheUrlsOfThisBuild) {
  FeedSigner signer;
  auto config = feed_configuration(signer.public_key_base64(), domain(), PackageFormat::rpm);
  ASSERT_TRUE(config);
  // feed_configuration() takes no architecture, so the expected x86_64 holds for a build for that
  // processor.
  EXPECT_EQ(config->feed_url, "https://" + domain() + "/downloads/linux-app/stable/x86_64/rpm/feed");
  EXPECT_EQ(config->artifact_prefix, "https://" + domain() + "/downloads/");
  EXPECT_EQ(config->target, (Target{"linux", Architecture::x86_64, PackageFormat::rpm}));
  EXPECT_EQ(config->trusted_keys, std::vector<Ed25519Key>{signer.public_key()});
  // Written as a number (25 * 1024 * 1024) rather than as kMaxPackageSize, so that a change of the
  // constant shows up here.
  EXPECT_EQ(config->max_package_size, 26214400u);

  FeedSigner other(testing::Seed{7});
  // White space, a line feed included, may surround each key. The keys come out in the order of
  // the text.
  std::string two = " " + signer.public_key_base64() + " ,\n" + other.public_key_base64();
  auto both = feed_configuration(two, domain(), PackageFormat::deb);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->trusted_keys, (std::vector<Ed25519Key>{signer.public_key(), other.public_key()}));
}

TEST(FeedConfiguration, AnyBadPieceGivesNothing) {
  std::string key = FeedSigner().public_key_base64();
  // Little-endian, these 32 bytes are 2^255 - 19, the field prime itself. A canonical y must be
  // below the prime, so the key has the right length and good base64 and fails only as a point.
  std::string y_equals_p = base64_encode(std::string(1, '\xed') + std::string(30, '\xff') + "\x7f");
  // A 32-byte key is 44 base64 characters with one '=' at the end, so 43 characters cut off just
  // the padding. 31 bytes also encode to 44 characters, so the length has to be judged after
  // decoding. A good key does not make up for an empty piece beside it.
  for (const std::string& keys : {
           std::string(),                       // a build without a key
           key + ",",                           // an empty piece at the end
           key.substr(0, 43),                   // padding missing
           base64_encode(std::string(31, 'a')), // 31 bytes
           y_equals_p,                          // not a canonical point
       }) {
    EXPECT_EQ(feed_configuration(keys, domain(), PackageFormat::deb), std::nullopt) << keys;
  }
  EXPECT_EQ(feed_configuration(key, "other.test", PackageFormat::deb), std::nullopt);
  EXPECT_EQ(feed_configuration(key, "", PackageFormat::deb), std::nullopt);
}

TEST(BuildFeedConfig, EnforcesItsRules) {
  std::vector<Ed25519Key> keys{FeedSigner().public_key()};
  Target target{"linux", Architecture::x86_64, PackageFormat::deb};
  // Takes its arguments by value, so the cases below can share url, prefix, target and keys while
  // each call moves from its own copies.
  auto build = [&](std::string url, std::string prefix, Target t, std::vector<Ed25519Key> k, uint64_t limit) {
    return build_feed_config(std::move(url), std::move(prefix), std::move(t), std::move(k), limit);
  };
  const std::string url = "https://a.test/feed", prefix = "https://a.test/downloads/";
  // The accepted baseline, with the smallest limit that passes; each refused call below differs
  // from it in one argument.
  EXPECT_TRUE(build(url, prefix, target, keys, 1));
  // Encodes y = 1, the neutral point of the curve. The configuration takes it, and
  // RefusesTheIdentityKeyForgery shows that verification does not.
  Ed25519Key identity{1};
  EXPECT_TRUE(build(url, prefix, target, {identity}, 1)) << "a canonical point, checked again when verifying";
  // A prefix without its final slash would, compared as text, also match a sibling such as
  // "/downloads-old/". The last entry puts the bad key after a good one, so checking only the
  // first key would not be enough.
  const Expected<FeedConfig, UpdateError> refused[] = {
      build(url, prefix, Target{"Linux", Architecture::x86_64, PackageFormat::deb}, keys, 1),
      build("http://a.test/feed", prefix, target, keys, 1),
      build(url, "https://a.test:1/downloads/", target, keys, 1),
      build(url, "https://a.test/downloads", target, keys, 1),
      build(url, prefix, target, keys, 0),
      build(url, prefix, target, {}, 1),
      build(url, prefix, target, {keys[0], Ed25519Key{0xed, 0xff, 0xff}}, 1),
  };
  // The entries have no names, so the index identifies a failure. The assertion comes first
  // because error() may be read only from a result that holds an error.
  for (size_t i = 0; i < std::size(refused); ++i) {
    ASSERT_FALSE(refused[i]) << i;
    EXPECT_EQ(refused[i].error(), Kind::Configuration) << i;
  }
}

TEST(VerifyFeed, AcceptsASignedReleaseForThisInstallation) {
  Release release = sample_release();
  auto verified = verify_signed(release, test_feed_config());
  ASSERT_TRUE(verified) << verified.error().text();
  EXPECT_EQ(*verified, release);

  // The body is used as received: white space around it is part of what was signed.
  std::string body = "\n " + write_release(release) + "\n";
  EXPECT_EQ(verify_feed(FeedSigner().feed(body), test_feed_config()), release);

  // The second of two trusted keys signs.
  FeedSigner other(testing::Seed{9});
  // The first key does not match this signature, so verification has to go on to the next key
  // before giving up.
  auto config = feed_configuration(FeedSigner().public_key_base64() + "," + other.public_key_base64(), domain(),
                                   PackageFormat::deb);
  ASSERT_TRUE(config);
  EXPECT_TRUE(verify_feed(other.feed(write_release(release)), *config));
}

TEST(VerifyFeed, RefusesBadFraming) {
  FeedConfig config = test_feed_config();
  std::string body = write_release(sample_release());
  std::string feed = FeedSigner().feed(body);
  size_t line_end = feed.find('\n');
  // A 64-byte signature is 88 base64 characters, the last two of them "==", which is why 86
  // characters below are the same signature without padding.
  std::string signature_line = feed.substr(0, line_end);
  // The CR case has a line of 89 characters, under the limit of 96, so the CR itself is what
  // refuses it. The 96 characters pass the length limit but decode to 72 bytes instead of 64. The
  // white space case replaces the first character, which keeps the length at 88.
  const std::pair<const char*, std::string> cases[] = {
      {"no line feed", signature_line},
      {"CR LF", signature_line + "\r\n" + body},
      {"97 bytes before the LF", std::string(97, 'A') + "\n" + body},
      {"96 characters decode to 72 bytes", std::string(96, 'A') + "\n" + body},
      {"empty signature", "\n" + body},
      {"unpadded", signature_line.substr(0, 86) + "\n" + body},
      {"white space", " " + signature_line.substr(1) + "\n" + body},
  };
  for (const auto& [what, text] : cases) EXPECT_EQ(verify_feed(text, config).error(), Kind::Malformed) << what;
}

TEST(VerifyFeed, RefusesWhatTheKeyDidNotSign) {
  FeedConfig config = test_feed_config();
  FeedSigner signer;
  std::string body = write_release(sample_release());
  // Accepted as signed, which shows that the later case fails because the newline was removed and
  // not because it was there.
  std::string with_newline = signer.feed(body + "\n");
  ASSERT_TRUE(verify_feed(with_newline, config));
  // These feeds are well framed, and the added or lost newline would not change the JSON record.
  // Only the comparison of exact bytes, domain line included, can tell them from good ones.
  const std::pair<const char*, std::string> cases[] = {
      {"signed without the domain line", testing::feed_text(signer.sign(body), body)},
      {"body gained a newline", signer.feed(body) + "\n"},
      {"body lost its newline", with_newline.substr(0, with_newline.size() - 1)},
      {"foreign key", FeedSigner(testing::Seed{3}).feed(body)},
  };
  for (const auto& [what, text] : cases) EXPECT_EQ(verify_feed(text, config).error(), Kind::Signature) << what;
}

// Verification asks whether s*B equals R + h*A. With A and R both the neutral point and s = 0,
// both sides are neutral for every h, so the bare equation would accept this signature for any
// body.
TEST(VerifyFeed, RefusesTheIdentityKeyForgery) {
  Ed25519Key identity{1};
  auto config = build_feed_config("https://a.test/feed", "https://a.test/downloads/",
                                  Target{"linux", Architecture::x86_64, PackageFormat::deb}, {identity}, 100);
  ASSERT_TRUE(config);
  Release release = sample_release();
  // Moved under this configuration's own prefix, so that the address gives no reason to refuse.
  release.artifact.url = "https://a.test/downloads/p.deb";
  Ed25519Signature forged{};
  forged[0] = 1;  // R = identity, s = 0
  EXPECT_EQ(verify_feed(testing::feed_text(forged, write_release(release)), *config).error(), Kind::Signature);
}

// The kinds are listed in the order of the checks. Two pairs pin it down: schema 2 on a withdrawn
// release reports Schema, and a withdrawn release with a bad address reports Url.
TEST(VerifyFeed, ChecksTheSignedReleaseInOrder) {
  FeedConfig config = test_feed_config();
  std::string prefix = config.artifact_prefix;
  using Change = void (*)(Release&, const std::string&);
  // Change is a plain function pointer, so the lambdas cannot capture and get the prefix as an
  // argument. The query address ends in ".deb" and the one with "../" begins with the prefix, so
  // simple suffix and prefix comparisons would let them through.
  const std::tuple<const char*, Change, Kind> cases[] = {
      {"schema 2", [](Release& r, const std::string&) { r.schema_version = 2; }, Kind::Schema},
      {"schema 2 and withdrawn", [](Release& r, const std::string&) { r.schema_version = 2; r.withdrawn = true; },
       Kind::Schema},
      {"rpm release", [](Release& r, const std::string&) { r.target.format = PackageFormat::rpm; }, Kind::Target},
      {"other os", [](Release& r, const std::string&) { r.target.os = "linux "; }, Kind::Target},
      {"other architecture", [](Release& r, const std::string&) { r.target.architecture = Architecture::aarch64; },
       Kind::Target},
      {"upper-case suffix", [](Release& r, const std::string& p) { r.artifact.url = p + "a/p.DEB"; }, Kind::Url},
      {"wrong suffix", [](Release& r, const std::string& p) { r.artifact.url = p + "a/p.rpm"; }, Kind::Url},
      {"query", [](Release& r, const std::string& p) { r.artifact.url = p + "p.deb?x=1.deb"; }, Kind::Url},
      {"port", [](Release& r, const std::string&) { r.artifact.url = "https://corvanta.test:8443/downloads/p.deb"; },
       Kind::Url},
      {"outside the prefix", [](Release& r, const std::string& p) { r.artifact.url = p + "../p.deb"; }, Kind::Url},
      {"other directory", [](Release& r, const std::string&) { r.artifact.url = "https://corvanta.test/p.deb"; },
       Kind::Url},
      {"size 0", [](Release& r, const std::string&) { r.artifact.size = 0; }, Kind::Size},
      {"size over limit", [](Release& r, const std::string&) { r.artifact.size = 26214401; }, Kind::Size},
      {"helper block without revision",
       [](Release& r, const std::string&) { r.compatibility.helper = HelperCompatibility{{0, 4, 0}, {0, 3, 0}, 2}; },
       Kind::Compatibility},
      {"helper revision without block",
       [](Release& r, const std::string&) { r.compatibility.sources.helper = std::string(40, 'f'); },
       Kind::Compatibility},
      {"upper-case revision", [](Release& r, const std::string&) { r.compatibility.sources.app[3] = 'A'; },
       Kind::Compatibility},
      {"short revision", [](Release& r, const std::string&) { r.compatibility.sources.pylor.pop_back(); },
       Kind::Compatibility},
      {"control protocol 0", [](Release& r, const std::string&) { r.compatibility.control_protocol = 0; },
       Kind::Compatibility},
      {"enrollment schema 0", [](Release& r, const std::string&) { r.compatibility.enrollment_schema = 0; },
       Kind::Compatibility},
      {"helper wire 0",
       [](Release& r, const std::string&) {
         r.compatibility.helper = HelperCompatibility{{0, 4, 0}, {0, 3, 0}, 0};
         // Supplies the revision that a helper block requires, leaving the zero wire version as
         // the only fault. Forty zeros count as lower-case hex.
         r.compatibility.sources.helper = std::string(40, '0');
       },
       Kind::Compatibility},
      {"resident above helper",
       [](Release& r, const std::string&) {
         // The second version, 0.4.1, exceeds the first, 0.4.0; equal versions are accepted
         // further down.
         r.compatibility.helper = HelperCompatibility{{0, 4, 0}, {0, 4, 1}, 2};
         r.compatibility.sources.helper = std::string(40, '0');
       },
       Kind::Compatibility},
      {"withdrawn", [](Release& r, const std::string&) { r.withdrawn = true; }, Kind::Withdrawn},
      {"withdrawn with a bad url",
       [](Release& r, const std::string&) { r.withdrawn = true; r.artifact.url = "http://x/p.deb"; }, Kind::Url},
  };
  // Starts from a fresh sample each round, so changes do not add up, and signs after the change,
  // so the signature holds.
  for (const auto& [what, change, kind] : cases) {
    Release release = sample_release();
    change(release, prefix);
    auto result = verify_signed(release, config);
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error(), kind) << what;
  }

  // The size limit is inclusive: 26214400 passes here, while 26214401 is refused above.
  Release largest = sample_release();
  largest.artifact.size = 26214400;
  EXPECT_TRUE(verify_signed(largest, config));
  Release with_helper = sample_release();
  with_helper.compatibility.helper = HelperCompatibility{{0, 4, 0}, {0, 4, 0}, 2};
  with_helper.compatibility.sources.helper = std::string(40, '9');
  EXPECT_TRUE(verify_signed(with_helper, config));
  // An artifact directly under the prefix is fine; no subdirectory is required.
  Release plain_name = sample_release();
  plain_name.artifact.url = prefix + "corvanta_0.4.0_amd64.deb";
  EXPECT_TRUE(verify_signed(plain_name, config));

  // Both bodies carry a good signature, so the refusal comes from reading them. A byte order mark
  // spoils an otherwise valid record, and unreadable text is reported as Schema, not Malformed.
  for (std::string body : {std::string("not json"), "\xEF\xBB\xBF" + write_release(sample_release())}) {
    EXPECT_EQ(verify_feed(FeedSigner().feed(body), config).error(), Kind::Schema);
  }
}

TEST(CheckFeedResponse, TurnsAFetchIntoAVerdict) {
  FeedConfig config = test_feed_config();
  std::string feed = FeedSigner().feed(write_release(sample_release()));
  using Fetch = FeedFetchError::Kind;
  // std::get throws when the verdict holds another alternative, so a wrong kind of verdict fails
  // the test too.
  auto fetch_error = [&](const FeedFetch& fetch) { return std::get<FeedFetchError>(check_feed_response(fetch, config)); };

  EXPECT_EQ(fetch_error(std::unexpected(std::string("connection refused"))),
            (FeedFetchError{Fetch::Transport, "connection refused", 0}));
  // The body is a valid feed, yet the status decides.
  EXPECT_EQ(fetch_error(FeedResponse{404, feed, false}), (FeedFetchError{Fetch::HttpStatus, "", 404}));
  // Overflow outranks the status: the same 404 with more body than allowed reports BodyTooLarge.
  EXPECT_EQ(fetch_error(FeedResponse{404, "", true}), (FeedFetchError{Fetch::BodyTooLarge, "", 0}));
  EXPECT_EQ(fetch_error(FeedResponse{200, "", false}), (FeedFetchError{Fetch::EmptyBody, "", 0}));
  // One byte over kMaxFeedBytes with overflowed left false, so the body's own size has to be
  // checked as well as the flag.
  EXPECT_EQ(fetch_error(FeedResponse{200, std::string(65537, 'a'), false}), (FeedFetchError{Fetch::BodyTooLarge, "", 0}));
  EXPECT_EQ(FeedFetchError({Fetch::HttpStatus, "", 404}).text(), "HttpStatus(404)");

  // With status 200 and a body of allowed size, the outcome of verify_feed() is passed on: "x" has
  // no line feed and is Malformed.
  EXPECT_EQ(std::get<UpdateError>(check_feed_response(FeedResponse{200, "x", false}, config)), Kind::Malformed);
  EXPECT_EQ(std::get<Release>(check_feed_response(FeedResponse{200, feed, false}, config)), sample_release());
}

}  // namespace
}  // namespace corvanta::update
