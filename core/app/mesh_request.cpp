/*
 * Checks a create, join or replace-owner request and turns a join into an enrollment job.
 * validate_mesh_request picks the overload of valid for the variant's current alternative;
 * request_mesh_change settles the replacement question first, then runs the same check.
 */
#include "core/app/mesh_request.hpp"

#include "core/app/invite_link.hpp"
#include "core/base/unicode_space.hpp"

namespace corvanta::app {
namespace {

bool non_blank(std::string_view text) { return !trim_unicode_space(text).empty(); }

bool display_name_fits(std::string_view name) { return !name.empty() && name.size() <= kMaxDisplayNameBytes; }

bool free_of(std::string_view text, std::string_view bytes) { return text.find_first_of(bytes) == std::string_view::npos; }

bool valid(const mesh_request::Create& create) {
  // Blankness is judged on the trimmed name, but the size counts the bytes as given, surrounding
  // spaces included.
  if (!non_blank(create.mesh_name) || create.mesh_name.size() > kMaxMeshNameBytes ||
      !display_name_fits(create.display_name))
    return false;
  if (!create.rendezvous) return true;
  const auto& [endpoint, password] = *create.rendezvous;
  // The explicit lengths keep the NUL in each set. Without the 3, the password's set would end at
  // its leading NUL and forbid nothing.
  return non_blank(endpoint) && free_of(endpoint, std::string_view("\n\r#?@\0", 6)) &&
         password.size() <= kFormSecretLimit && free_of(password.view(), std::string_view("\0\n\r", 3));
}

bool valid(const mesh_request::Join& join) {
  // The parsed link holds copies of the secret text, wiped when it goes.
  return display_name_fits(join.display_name) && join.invite.size() <= kFormSecretLimit &&
         parse_invite_link(join.invite.view()).has_value();
}

bool valid(const mesh_request::ReplaceOwner& owner) { return !owner.mesh_name || is_valid_mesh_name(*owner.mesh_name); }

}  // namespace

bool validate_mesh_request(const MeshRequest& request) {
  return std::visit([](const auto& r) { return valid(r); }, request);
}

Expected<EnrollmentJob, std::optional<std::string>> request_mesh_change(
    const std::optional<ReplacementOffer>& offer, std::string_view target_instance, bool replace_toggle,
    std::string_view display_name, const SecretString& invite, bool confirmed) {
  // An offer with owner set, or for another instance, counts as no offer, so the toggle must then
  // be off.
  const bool applies = offer && offer->instance && !offer->owner && *offer->instance == target_instance;
  if (replace_toggle != applies) return std::unexpected(std::nullopt);
  MeshRequest request = mesh_request::Join{std::string(display_name), invite};
  if (!validate_mesh_request(request)) return std::unexpected(std::nullopt);
  // Asked last, so the text appears only when confirming is all that is left to do.
  if (applies && !confirmed) return std::unexpected(std::string("Confirm the replacement first."));
  EnrollmentJob job{std::nullopt, std::move(request), false, applies};
  if (applies) job.target = ReplacementTarget{*offer->instance, offer->operation_id};
  return job;
}

}  // namespace corvanta::app
