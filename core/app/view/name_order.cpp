#include "core/app/view/name_order.hpp"

#include <glib.h>
#include <locale.h>

#include <algorithm>
#include <memory>

#include "core/base/utf8.hpp"

namespace corvanta::app {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

// A key is one run of bytes, compared as bytes. For each run of the name: a
// number as kNumber, its count of digits in two bytes and its digits without
// leading zeros; words as kWords, their key and kEnd. Then kEnd again and
// what tells names apart that are equal so far. kEnd sorts first: a name
// that ends first comes first; and at one place a number before words.
constexpr char kEnd = 0x00;
constexpr char kNumber = 0x01;
constexpr char kWords = 0x02;

// The C and POSIX locales order by code point and know no case or accents.
bool collation_has_rules() {
  const char* name = setlocale(LC_COLLATE, nullptr);
  if (!name) return false;
  const std::string_view locale(name);
  return !(locale == "C" || locale == "POSIX" || locale.starts_with("C."));
}

std::string collation_key(std::string_view text) {
  GText key(g_utf8_collate_key(text.data(), static_cast<gssize>(text.size())));
  return key ? std::string(key.get()) : std::string(text);
}

// Appends `c` without case; under the C locale without accents too: in
// lower case, split into its base and its marks, the marks left out.
void append_folded(std::string& out, gunichar c, bool locale_rules) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return;
  }
  const gunichar lower = g_unichar_tolower(c);
  if (locale_rules) {
    utf8::append(out, static_cast<char32_t>(lower));
    return;
  }
  gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
  const gsize count = g_unichar_fully_decompose(lower, FALSE, parts, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
  for (gsize i = 0; i < count; ++i) {
    if (!g_unichar_ismark(parts[i])) utf8::append(out, static_cast<char32_t>(parts[i]));
  }
}

}  // namespace

NameOrder::NameOrder() : locale_rules_(collation_has_rules()) {}

NameOrderKey NameOrder::key(std::string_view name) const {
  std::string repaired;
  const std::string_view valid = utf8::is_valid(name) ? name : std::string_view(repaired = utf8::lossy(name));
  NameOrderKey out;
  std::string& key = out.bytes_;
  key.reserve(2 * name.size() + 8);
  // Under the C locale a run of words goes into the key as it is folded;
  // a locale with rules gives the whole run its key.
  std::string words;
  bool in_words = false;
  std::string digits;
  auto close_words = [&] {
    if (!in_words) return;
    if (locale_rules_) {
      key += collation_key(words);
      words.clear();
    }
    key += kEnd;
    in_words = false;
  };
  auto close_number = [&] {
    if (digits.empty()) return;
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    const std::size_t count = std::min<std::size_t>(digits.size() - first, 0xffff);
    key += kNumber;
    key += static_cast<char>(count >> 8);
    key += static_cast<char>(count & 0xff);
    key.append(digits, first, count);
    digits.clear();
  };
  const char* end = valid.data() + valid.size();
  for (const char* p = valid.data(); p < end;) {
    const bool ascii = static_cast<unsigned char>(*p) < 0x80;
    const gunichar c = ascii ? static_cast<unsigned char>(*p) : g_utf8_get_char(p);
    p = ascii ? p + 1 : g_utf8_next_char(p);
    if (c == 0) continue;  // shows nothing; it still counts among the bytes below
    if (ascii ? (c >= '0' && c <= '9') : g_unichar_isdigit(c)) {
      close_words();
      digits += static_cast<char>('0' + (ascii ? static_cast<int>(c - '0') : g_unichar_digit_value(c)));
      continue;
    }
    close_number();
    if (!in_words) {
      key += kWords;
      in_words = true;
    }
    append_folded(locale_rules_ ? words : key, c, locale_rules_);
  }
  close_words();
  close_number();
  key += kEnd;
  if (locale_rules_) key += collation_key(valid);
  key += kEnd;
  key.append(name);
  return out;
}

}  // namespace corvanta::app
