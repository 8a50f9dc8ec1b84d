/*
 * Checks the form's limits at their edges and the rules for replacing a pending membership. The
 * first test runs a table of requests through validate_mesh_request, then gives the largest
 * password to the plan builder; the second varies one input of request_mesh_change at a time.
 */
#include "core/app/mesh_request.hpp"

#include <gtest/gtest.h>

namespace corvanta::app {
namespace {

const std::string kLink = "corvanta://r?n=Home&h=&k=abc&t=def&g=ghi";

MeshRequest create(std::string mesh, std::string display, std::optional<CustomRendezvous> rendezvous = {}) {
  return mesh_request::Create{std::move(mesh), std::move(display), std::move(rendezvous)};
}
MeshRequest join(std::string invite, std::string display = "laptop") {
  return mesh_request::Join{std::move(display), SecretString(invite)};
}

TEST(MeshRequest, FormLimitsMatchThePlanLimits) {
  struct Case {
    const char* name;
    MeshRequest request;
    bool valid;
  };
  // Sizes come in pairs around a limit: 48 bytes pass and 49 fail for a mesh name, 65535 pass and
  // 65536 fail for a secret. The long invites stay parseable links: kLink has 40 bytes and "&x="
  // 3, so 65493 filler bytes give exactly 65536, and only the size can refuse it.
  const Case cases[] = {
      {"create", create("Home", "laptop"), true},
      {"blank mesh", create("   ", "laptop"), false},
      {"48-byte mesh", create(std::string(48, 'm'), "d"), true},
      {"49-byte mesh", create(std::string(49, 'm'), "d"), false},
      {"empty display", create("Home", ""), false},
      {"65-byte display", create("Home", std::string(65, 'd')), false},
      {"rendezvous", create("Home", "d", CustomRendezvous{"corvanta://r", SecretString("pw")}), true},
      {"number sign", create("Home", "d", CustomRendezvous{"r#x", SecretString("pw")}), false},
      {"at sign", create("Home", "d", CustomRendezvous{"u@r", SecretString("pw")}), false},
      {"blank endpoint", create("Home", "d", CustomRendezvous{" ", SecretString("pw")}), false},
      {"65535-byte password", create("Home", "d", CustomRendezvous{"r", SecretString(std::string(65535, 'p'))}), true},
      {"65536-byte password", create("Home", "d", CustomRendezvous{"r", SecretString(std::string(65536, 'p'))}), false},
      {"password line feed", create("Home", "d", CustomRendezvous{"r", SecretString("a\nb")}), false},
      {"join", join(kLink), true},
      {"not a link", join("hello"), false},
      {"65536-byte invite", join(kLink + "&x=" + std::string(65536 - kLink.size() - 3, 'x')), false},
      {"65535-byte invite", join(kLink + "&x=" + std::string(65535 - kLink.size() - 3, 'x')), true},
      {"join display", join(kLink, ""), false},
      {"owner", mesh_request::ReplaceOwner{}, true},
      {"owner tab", mesh_request::ReplaceOwner{"a\tb"}, false},
      {"owner named", mesh_request::ReplaceOwner{"New"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_mesh_request(c.request), c.valid) << c.name;

  // The form's largest password still passes the plan gate.
  EnrollmentArgs args;
  // Build the plan from otherwise plain arguments, so that a refusal would point to the password's
  // size.
  args.instance = "home";
  args.request = CreateMesh{"Home", "", SecretString(std::string(kFormSecretLimit, 'p'))};
  EXPECT_TRUE(build_enrollment_plan(args));
}

TEST(MeshRequest, ReplacementNeedsAMatchingOfferToggleAndConfirmation) {
  OperationId id{};
  // A non-zero id makes the target comparison below fail if the job kept a default id instead of
  // the offer's.
  id[0] = 9;
  const ReplacementOffer offer{"home", id, false};
  const ReplacementOffer owner_offer{"home", id, true};
  const SecretString invite(kLink);

  // Three refusals without text, although confirmed is true: the toggle on with no offer, the
  // toggle off with a matching offer, and an invite that is not a link.
  EXPECT_EQ(request_mesh_change(std::nullopt, "home", true, "d", invite, true).error(), std::nullopt);
  EXPECT_EQ(request_mesh_change(offer, "home", false, "d", invite, true).error(), std::nullopt);
  EXPECT_EQ(request_mesh_change(offer, "home", true, "d", SecretString("x"), true).error(), std::nullopt);
  EXPECT_EQ(request_mesh_change(offer, "home", true, "d", invite, false).error(),
            std::optional<std::string>("Confirm the replacement first."));

  auto job = request_mesh_change(offer, "home", true, "d", invite, true);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->target, (ReplacementTarget{"home", id}));
  EXPECT_TRUE(job->replace);
  EXPECT_FALSE(job->new_overlay);
  EXPECT_EQ(job->request, join(kLink, "d"));

  // Neither offer applies to "home": one is for an owner, the other names "away". With the toggle
  // off, each gives a plain join, and no confirmation is needed.
  for (const auto& other : {owner_offer, ReplacementOffer{"away", id, false}}) {
    auto plain = request_mesh_change(other, "home", false, "d", invite, false);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->target);
    EXPECT_FALSE(plain->replace);
  }
}

}  // namespace
}  // namespace corvanta::app
