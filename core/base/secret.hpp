/*
 * Holds text in a string that is wiped over its whole capacity on destruction and before
 * assignment replaces it. Each copy has its own buffer and wipes it itself.
 */
#pragma once
// Byte buffers for secrets (passwords, tokens, invite links): wiped with zeros
// before their memory is released or reused.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/secure_wipe.hpp"

namespace corvanta {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : text_(text) {}
  SecretString(const SecretString& other) : text_(other.text_) {}
  // Moving a short string copies its characters, so the source may still hold them and is wiped
  // too.
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { secure_wipe(other.text_); }
  SecretString& operator=(SecretString other) noexcept {
    secure_wipe(text_);
    text_.swap(other.text_);
    return *this;
  }
  ~SecretString() { secure_wipe(text_); }

  // Valid only while this object lives and is not assigned to or moved from.
  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  size_t size() const { return text_.size(); }
  friend bool operator==(const SecretString& a, const SecretString& b) { return a.text_ == b.text_; }
  friend bool operator==(const SecretString& a, std::string_view b) { return a.text_ == b; }

 private:
  std::string text_;
};

}  // namespace corvanta
