#pragma once
// Byte buffers for secrets (passwords, tokens, invite links): wiped with zeros
// before their memory is released or reused.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace corvanta {

// Overwrites memory in a way the compiler may not drop as a dead store.
void wipe(void* data, size_t size);
inline void wipe(std::string& text) {
  wipe(text.data(), text.capacity());
  text.clear();
}

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : text_(text) {}
  SecretString(const SecretString& other) : text_(other.text_) {}
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  SecretString& operator=(SecretString other) noexcept {
    wipe(text_);
    text_.swap(other.text_);
    return *this;
  }
  ~SecretString() { wipe(text_); }

  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  size_t size() const { return text_.size(); }
  friend bool operator==(const SecretString& a, const SecretString& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

}  // namespace corvanta
