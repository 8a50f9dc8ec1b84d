#pragma once
// The password cache over the freedesktop Secret Service D-Bus API. It never
// unlocks a keyring and never shows a prompt: a locked collection or item is
// reported as locked, and a call that would need a prompt counts as failed.

#include "core/config/password_cache.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace corvanta::platform {

class SecretServiceCache final : public PasswordCache {
 public:
  // Without a connection every operation opens its own to the session bus and
  // closes it before returning; nothing is contacted here.
  SecretServiceCache() = default;
  explicit SecretServiceCache(GDBusConnection* held_connection);
  ~SecretServiceCache() override;
  SecretServiceCache(const SecretServiceCache&) = delete;
  SecretServiceCache& operator=(const SecretServiceCache&) = delete;

  SecretLookup read_secret_item(std::string_view key) override;
  SecretUpdateOutcome update_secret_item(std::string_view value, std::string_view account) override;

 private:
  GDBusConnection* held_ = nullptr;
};

}  // namespace corvanta::platform
