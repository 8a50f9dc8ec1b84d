/*
 * Builds the password cache operations on two primitives that a subclass supplies, one to read an
 * item and one to update it. Updates go to an account name made from the key, while reads pass the
 * bare key on. Failures become a fixed message, a status or an empty result, depending on what the
 * caller can use.
 */
#include "core/config/password_cache.hpp"

namespace corvanta {

std::string secret_account(std::string_view key) {
  std::string account(key);
  account += ".password";
  return account;
}

std::string legacy_secret_account(std::string_view key) {
  std::string account(key);
  account += ".mesh_key";
  return account;
}

Expected<void, std::string> PasswordCache::store_cached_password(std::string_view password, std::string_view key) {
  // Locked and Failed end in the same message here; try_store_cached_password keeps them apart.
  if (update_secret_item(password, secret_account(key)) != SecretUpdateOutcome::Done)
    return std::unexpected(std::string(kSecretCacheUpdateFailed));
  return {};
}

std::optional<SecretString> PasswordCache::load_cached_password(std::string_view key) {
  SecretLookup lookup = read_secret_item(key);
  // Absent, Locked and Failed all read as no password, so a caller that must tell them apart needs
  // read_secret_item.
  if (lookup.kind != SecretLookup::Kind::Found) return std::nullopt;
  return std::move(lookup.password);
}

PasswordCacheStatus PasswordCache::try_store_cached_password(std::string_view password, std::string_view key) {
  switch (update_secret_item(password, secret_account(key))) {
    case SecretUpdateOutcome::Done: return PasswordCacheStatus::Stored;
    case SecretUpdateOutcome::Locked: return PasswordCacheStatus::Locked;
    case SecretUpdateOutcome::Failed: return PasswordCacheStatus::Unavailable;
  }
  return PasswordCacheStatus::Unavailable;
}

Expected<void, std::string> PasswordCache::delete_legacy_password(std::string_view key) {
  // The empty value asks for deletion, not for storing an empty password.
  if (update_secret_item({}, legacy_secret_account(key)) != SecretUpdateOutcome::Done)
    return std::unexpected(std::string(kSecretLegacyDeletionFailed));
  return {};
}

Expected<void, std::string> PasswordCache::clear_cached_passwords(std::string_view key) {
  Expected<void, std::string> result;
  if (update_secret_item({}, secret_account(key)) != SecretUpdateOutcome::Done)
    result = std::unexpected(std::string(kSecretCacheUpdateFailed));
  // The legacy item goes too, even when the first deletion failed.
  auto legacy = delete_legacy_password(key);
  // The first error wins; a legacy failure is reported when the main deletion succeeded.
  if (result && !legacy) result = std::move(legacy);
  return result;
}

}  // namespace corvanta
