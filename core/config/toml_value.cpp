/*
 * Reads the key and value lines of a TOML section in a lenient way: malformed input gives a
 * best-effort value or is skipped, and no error is reported. The entry reader walks the lines,
 * picks a branch by the first characters of the value, and for arrays and multi-line strings takes
 * further lines until the value closes or the text ends. Escape handling is shared: the helpers
 * that look for a closing quote step over escaped characters, and decoding happens only after the
 * string has been cut out. The block name has its own short line scan that builds no entries.
 */
#include "core/config/toml_value.hpp"

#include "core/base/hex.hpp"
#include "core/base/unicode_space.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::config {
namespace {

// The views point into the given text, which must outlive them. A text that ends in a line feed
// gives one more, empty line, and an empty text gives one empty line, so the result is not empty.
std::vector<std::string_view> split_lines_without_cr(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t offset = 0;
  while (true) {
    size_t newline = text.find('\n', offset);
    std::string_view line = text.substr(offset, newline == std::string_view::npos ? newline : newline - offset);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    offset = newline + 1;
  }
  return lines;
}

// Copies an array line without its comment and counts its bracket change.
long scan_array_line(std::string_view line, std::string& copy) {
  long depth = 0;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < line.size() && line[j] != c) j += (c == '"' && line[j] == '\\') ? 2 : 1;
      // An unclosed string leaves j at the end of the line, or one past it after a final
      // backslash; the clamp keeps the copy and the next index within the line.
      j = std::min(j + 1, line.size());
      copy.append(line.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '#') break;
    if (c == '[') ++depth;
    if (c == ']') --depth;
    copy.push_back(c);
    ++i;
  }
  return depth;
}

// Offset of the closing triple quote in `text`, npos when absent.
size_t find_closing(std::string_view text, char quote, bool escapes) {
  // Returns the first quote of the three. With escapes on, the character after a backslash is
  // passed over: in a \""" only two quotes remain after the escaped one, so the result is npos.
  for (size_t i = 0; i < text.size(); ++i) {
    if (escapes && text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == quote && i + 2 < text.size() && text[i + 1] == quote && text[i + 2] == quote) return i;
  }
  return std::string_view::npos;
}

// The characters of a basic string up to its first unescaped quote (escapes kept).
std::string_view basic_string_body(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  // A backslash as the last character moves i one past the end, hence the clamp. Without a closing
  // quote the whole rest is the body.
  return text.substr(0, std::min(i, text.size()));
}


}  // namespace

// Decoding does not fail: an escape without a case of its own yields the character after the
// backslash, which is also how escaped quotes and backslashes are handled.
std::string decode_basic_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) break;  // a trailing backslash is dropped
    switch (char c = text[i]) {
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case 'u': {
        char32_t code = 0;
        bool valid = i + 4 < text.size();
        for (size_t k = 1; valid && k <= 4; ++k) {
          int digit = hex::digit_value(text[i + k]);
          if (digit < 0) valid = false;
          code = code * 16 + static_cast<char32_t>(digit);
        }
        if (valid && (code < 0xD800 || code > 0xDFFF)) {
          utf8::append(out, code);
          i += 4;
        } else {
          out.push_back('u');
        }
        break;
      }
      default: out.push_back(c); break;
    }
  }
  return out;
}

// Jumps from one quoted string to the next, so brackets, commas, numbers and bare words are passed
// over without checking the array's form.
std::vector<std::string> read_string_array(std::string_view text) {
  std::vector<std::string> items;
  size_t i = 0;
  while (i < text.size()) {
    char quote = text[i];
    if (quote != '"' && quote != '\'') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && text[j] != quote) j += (quote == '"' && text[j] == '\\') ? 2 : 1;
    // An unclosed last string runs to the end of the text. The clamp is needed because j can be
    // one past the end after a final backslash.
    std::string_view body = text.substr(i + 1, std::min(j, text.size()) - i - 1);
    items.push_back(quote == '"' ? decode_basic_string(body) : std::string(body));
    i = j + 1;
  }
  return items;
}

// Entries come in source order and repeated keys are kept; the caller decides which one counts.
std::vector<TomlEntry> read_toml_entries(std::string_view section_text) {
  std::vector<TomlEntry> entries;
  std::vector<std::string_view> lines = split_lines_without_cr(section_text);
  for (size_t index = 0; index < lines.size(); ++index) {
    std::string_view line = trim_unicode_space(lines[index]);
    // The section's own header line is part of the text and is skipped here through its leading
    // bracket, together with blank lines and comments.
    if (line.empty() || line.front() == '#' || line.front() == '[') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    TomlEntry entry;
    entry.key = trim_unicode_space(line.substr(0, eq));
    std::string_view value = trim_unicode_space(line.substr(eq + 1));
    // The branches below may move index forward over continuation lines; the first line is
    // remembered so that raw can cover the whole span.
    size_t first = index;
    if (value.empty()) {
    } else if (value.front() == '[') {
      std::string copy;
      long depth = scan_array_line(value, copy);
      // Takes lines until the brackets balance. An opening "[" gives 1, lines holding only strings
      // add 0, and the final "]" brings it to 0. An array that is never closed takes all remaining
      // lines.
      while (depth > 0 && index + 1 < lines.size()) {
        ++index;
        // The space stands in for the line feed, so items on neighbouring lines do not run
        // together.
        copy.push_back(' ');
        depth += scan_array_line(lines[index], copy);
      }
      entry.value = trim_unicode_space(copy);
    } else if (value.starts_with("\"\"\"") || value.starts_with("'''")) {
      char quote = value.front();
      bool basic = quote == '"';
      std::string_view first_content = value.substr(3);
      std::string content;
      size_t close = find_closing(first_content, quote, basic);
      if (close != std::string_view::npos) {
        content = first_content.substr(0, close);
      } else {
        content = first_content;
        while (index + 1 < lines.size()) {
          std::string_view next = lines[++index];
          content.push_back('\n');
          size_t end = find_closing(next, quote, basic);
          // While the string is still open, end is npos and substr takes the whole line; otherwise
          // the text after the closing quotes is left out.
          content.append(next.substr(0, end));
          if (end != std::string_view::npos) break;
        }
      }
      // A line feed directly after the opening quotes does not belong to the string. It is removed
      // before decoding, so an escaped \n written at the start survives.
      if (!content.empty() && content.front() == '\n') content.erase(0, 1);
      entry.value = basic ? decode_basic_string(content) : std::move(content);
    } else if (value.front() == '"') {
      entry.value = decode_basic_string(basic_string_body(value.substr(1)));
    } else if (value.front() == '\'') {
      std::string_view body = value.substr(1);
      entry.value = body.substr(0, body.find('\''));
    } else {
      entry.value = trim_unicode_space(value.substr(0, value.find('#')));
    }
    // Built from the untrimmed lines, so indentation and comments stay in raw although the value
    // has lost them.
    for (size_t k = first; k <= index; ++k) {
      if (k > first) entry.raw.push_back('\n');
      entry.raw.append(lines[k]);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The first line whose key is exactly "name" decides: if its value is not quoted, the answer is
// nullopt even when a later line has a quoted one.
std::optional<std::string> read_block_name(std::string_view section_text) {
  size_t offset = 0;
  while (offset <= section_text.size()) {
    size_t newline = section_text.find('\n', offset);
    std::string_view line =
        section_text.substr(offset, newline == std::string_view::npos ? newline : newline - offset);
    // One past the size marks the end, since an offset equal to the size still stands for a last,
    // empty line.
    offset = newline == std::string_view::npos ? section_text.size() + 1 : newline + 1;
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    if (!line.starts_with("name")) continue;
    std::string_view rest = line.substr(4);
    size_t eq = rest.find_first_not_of(" \t");
    // Rejects longer keys that merely begin with the word: for "names = 1" the rest starts with
    // "s", not with an equals sign.
    if (eq == std::string_view::npos || rest[eq] != '=') continue;
    rest.remove_prefix(eq + 1);
    size_t value = rest.find_first_not_of(" \t");
    if (value == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(value);
    if (rest.front() == '"') return decode_basic_string(basic_string_body(rest.substr(1)));
    if (rest.front() == '\'') {
      std::string_view body = rest.substr(1);
      return std::string(body.substr(0, body.find('\'')));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace corvanta::config
