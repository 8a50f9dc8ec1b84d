#include "src/platform/process/secret_mask.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/base/hex.hpp"
#include "core/base/secure_wipe.hpp"

namespace corvanta::platform {

namespace {


class Marker {
 public:
  Marker(std::string_view capture, bool tail_allowed)
      : capture_(capture), tail_allowed_(tail_allowed), marks_(capture.size(), false) {}

  // Bytes matched at `at` as written: the whole needle, or (with `tail`) a
  // prefix of it that runs to the end of the capture.
  size_t plain_at(size_t at, std::string_view needle, bool tail) const {
    if (needle.empty() || capture_[at] != needle[0]) return 0;
    std::string_view rest = capture_.substr(at);
    if (rest.size() >= needle.size()) return rest.starts_with(needle) ? needle.size() : 0;
    return tail && needle.starts_with(rest) ? rest.size() : 0;
  }

  // Bytes matched at `at` by the needle written with percent escapes and "+"
  // for spaces (each byte may be written either way).
  size_t encoded_at(size_t at, std::string_view needle) const {
    size_t pos = at;
    for (char want : needle) {
      if (pos >= capture_.size()) return tail_allowed_ ? pos - at : 0;
      char got = capture_[pos];
      if (got == '%') {
        size_t left = capture_.size() - pos;
        if (left >= 3) {
          int high = hex::digit_value(capture_[pos + 1]);
          int low = hex::digit_value(capture_[pos + 2]);
          if (high >= 0 && low >= 0 && static_cast<unsigned char>(high * 16 + low) == static_cast<unsigned char>(want)) {
            pos += 3;
            continue;
          }
        } else if (tail_allowed_) {
          if (left == 1) return capture_.size() - at;
          if (hex::digit_value(capture_[pos + 1]) == (static_cast<unsigned char>(want) >> 4)) return capture_.size() - at;
        }
      }
      if (got == want || (got == '+' && want == ' ')) {
        ++pos;
        continue;
      }
      return 0;
    }
    return pos - at;
  }

  void mark_plain(std::string_view needle, bool tail) {
    if (needle.empty()) return;
    for (size_t at = 0; at < capture_.size(); ++at) mark(at, plain_at(at, needle, tail));
  }

  void mark_encoded(std::string_view needle) {
    if (needle.empty()) return;
    for (size_t at = 0; at < capture_.size(); ++at) {
      char c = capture_[at];
      if (c != needle[0] && c != '+' && c != '%') continue;
      mark(at, std::max(encoded_at(at, needle), plain_at(at, needle, tail_allowed_)));
    }
  }

  void apply(std::string& capture) const {
    for (size_t i = 0; i < capture.size(); ++i) {
      if (marks_[i]) capture[i] = '*';
    }
  }

  bool tail_allowed() const { return tail_allowed_; }

 private:
  void mark(size_t at, size_t length) { std::fill_n(marks_.begin() + static_cast<std::ptrdiff_t>(at), length, true); }

  std::string_view capture_;
  bool tail_allowed_;
  std::vector<bool> marks_;
};

bool is_unicode_space_at(std::string_view text, size_t at, size_t& width) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  width = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return true;
  auto next = [&](size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0; };
  if (c == 0xc2 && (next(1) == 0x85 || next(1) == 0xa0)) return width = 2, true;
  if (c == 0xe1 && next(1) == 0x9a && next(2) == 0x80) return width = 3, true;
  if (c == 0xe2 && next(1) == 0x80 && ((next(2) >= 0x80 && next(2) <= 0x8a) || next(2) == 0xa8 || next(2) == 0xa9 || next(2) == 0xaf))
    return width = 3, true;
  if (c == 0xe2 && next(1) == 0x81 && next(2) == 0x9f) return width = 3, true;
  if (c == 0xe3 && next(1) == 0x80 && next(2) == 0x80) return width = 3, true;
  return false;
}

std::string_view trim_unicode_space(std::string_view text) {
  size_t width = 0;
  while (!text.empty() && is_unicode_space_at(text, 0, width)) text.remove_prefix(width);
  while (!text.empty()) {
    // The last character starts at the last byte that is not a continuation byte.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    if (!is_unicode_space_at(text, start, width) || start + width != text.size()) break;
    text.remove_suffix(width);
  }
  return text;
}

std::string percent_decode(std::string_view value) {
  std::string decoded;
  decoded.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '+') {
      decoded.push_back(' ');
    } else if (c == '%' && i + 2 < value.size() && hex::digit_value(value[i + 1]) >= 0 && hex::digit_value(value[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex::digit_value(value[i + 1]) * 16 + hex::digit_value(value[i + 2])));
      i += 2;
    } else {
      decoded.push_back(c);
    }
  }
  return decoded;
}

}  // namespace

void mask_secret_input(std::string& capture, std::string_view payload, bool tail_allowed) {
  std::string_view secret = trim_unicode_space(payload);
  if (secret.empty() || capture.empty()) return;
  Marker marker(capture, tail_allowed);
  // The whole link counts even when only its start made it into the capture.
  marker.mark_plain(secret, true);
  if (size_t hash = secret.find('#'); hash != std::string_view::npos) {
    marker.mark_plain(secret.substr(hash + 1), tail_allowed);
    secret = secret.substr(0, hash);
  }
  if (size_t question = secret.find('?'); question != std::string_view::npos) {
    std::string_view query = secret.substr(question + 1);
    while (true) {
      size_t amp = query.find('&');
      std::string_view pair = query.substr(0, amp);
      size_t eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) != "n") {
        std::string_view value = pair.substr(eq + 1);
        marker.mark_plain(value, tail_allowed);
        std::string decoded = percent_decode(value);
        marker.mark_encoded(decoded);
        secure_wipe(decoded);
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  marker.apply(capture);
}

}  // namespace corvanta::platform
