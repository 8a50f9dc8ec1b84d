#pragma once
// The copy of a mesh's rendezvous password kept in the desktop's secret store.
// The [[peer]] block of config.toml holds the authoritative copy; a failed
// update here never undoes a configuration change.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.hpp"
#include "core/base/secret.hpp"

namespace corvanta {

enum class SecretUpdateOutcome { Done, Locked, Failed };

enum class PasswordCacheStatus : uint8_t { Stored = 0, Locked = 1, Unavailable = 2 };

struct SecretLookup {
  enum class Kind { Found, Absent, Locked, Failed };
  Kind kind = Kind::Absent;
  SecretString password;  // set when Found
};

inline constexpr std::string_view kSecretCacheUpdateFailed =
    "Secret Service cache update failed; authoritative config remains committed";
inline constexpr std::string_view kSecretLegacyDeletionFailed = "Secret Service legacy cache deletion failed";
inline constexpr size_t kMaxSecretBytes = 65536;

// "<key>.password": the account of the current item.
std::string secret_account(std::string_view key);
// "<key>.mesh_key": the account of an item of the older layout, only ever deleted.
std::string legacy_secret_account(std::string_view key);

// The operations the model uses; keys are instance names. An implementation
// provides the two primitives; the rest follows from them.
class PasswordCache {
 public:
  virtual ~PasswordCache() = default;

  virtual Expected<void, std::string> store_cached_password(std::string_view password, std::string_view key);
  virtual std::optional<SecretString> load_cached_password(std::string_view key);
  virtual SecretLookup read_secret_item(std::string_view key) = 0;
  virtual PasswordCacheStatus try_store_cached_password(std::string_view password, std::string_view key);
  virtual Expected<void, std::string> delete_legacy_password(std::string_view key);
  virtual Expected<void, std::string> clear_cached_passwords(std::string_view key);

  // An empty value deletes every matching item; any other value creates or
  // replaces the item of `account`.
  virtual SecretUpdateOutcome update_secret_item(std::string_view value, std::string_view account) = 0;
};

}  // namespace corvanta
