#pragma once
// What a settings save needs of the Secret Service password cache: the
// tentative store after the file was written. Declared here until the cache
// module lands; its PasswordCache interface replaces this one.

#include <cstdint>
#include <string_view>

namespace corvanta::config {

enum class PasswordCacheStatus : uint8_t { Stored = 0, Locked = 1, Unavailable = 2 };

class PasswordCache {
 public:
  virtual ~PasswordCache() = default;
  virtual PasswordCacheStatus try_store_cached_password(std::string_view password, std::string_view key) = 0;
};

}  // namespace corvanta::config
