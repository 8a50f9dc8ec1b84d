/*
 * Reads small /proc files through a directory descriptor and turns their text into checked values.
 * read_proc_file bounds the size and checks the encoding, and the parsers then work on the text in
 * memory, sharing a few helpers that split lines, split fields and read numbers. A missing or
 * malformed value is reported as a failure and never replaced by a default. The helpers return
 * views into the caller's text, so that text must outlive them.
 */
#include "src/helper/identity/proc_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/owned_fd.hpp"

namespace corvanta::helper::identity {

using protocol::HelperErrorKind;
using protocol::refuse;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A run of separators counts as one, and separators at either end give no empty parts, so tabs and
// padding don't change the number of fields.
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  return parts;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<uint64_t> parse_number(std::string_view text, int base) {
  // from_chars accepts no plus sign, so one is removed here. A second one, as in "++7", still
  // fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The end must be reached as well: "7x" converts to 7 but stops early and is refused. A minus
  // sign and a value beyond 64 bits are reported as errors by from_chars.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The rest of the first line that begins with `prefix`; a "\r" before the
// line end is dropped.
std::optional<std::string_view> first_line_value(std::string_view text, std::string_view prefix) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(prefix)) return line.substr(prefix.size());
    // A last line without a line feed has been examined by now, so the search can stop.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Decodes each sequence to its code point and checks the result. For example, C3 A9 gives 3 from
// the lead byte, then 3 << 6 | 0x29, which is 0xE9, and is accepted.
bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    size_t extra;
    uint32_t point;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      point = c & 0x07;
    } else {
      return false;
    }
    // The last byte of the sequence is at i + extra and must lie inside the text; this also keeps
    // the loop below within bounds.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      point = point << 6 | (byte(i + k) & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Refuses a code point written with more bytes than it needs, a value above the Unicode range
    // and the surrogates. C0 AF decodes to 0x2F, below the minimum of 0x80 for two bytes.
    if (point < kMinimum[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<uint64_t> parse_decimal_u64(std::string_view text) { return parse_number(text, 10); }

Expected<std::string, HelperError> read_proc_file(int directory, const char* name, size_t limit) {
  // O_NOFOLLOW makes a symbolic link as the last path component fail to open.
  OwnedFd file(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return refuse(HelperErrorKind::StaleProcess);
  // One byte more than allowed is requested so that a file that is too long can be told from one
  // that just fits: with a limit of 16, filling 17 bytes means refusal.
  std::string text(limit + 1, '\0');
  size_t filled = 0;
  // A single read may return less than the whole file, so reading goes on until end of file or a
  // full buffer. An interrupted call is repeated.
  while (filled < text.size()) {
    ssize_t n = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(HelperErrorKind::StaleProcess);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled > limit) return refuse(HelperErrorKind::StaleProcess);
  text.resize(filled);
  if (!valid_utf8(text)) return refuse(HelperErrorKind::StaleProcess);
  return text;
}

Expected<ProcStat, HelperError> parse_proc_stat(std::string_view text) {
  size_t end_of_name = text.rfind(") ");
  if (end_of_name == std::string_view::npos) return refuse(HelperErrorKind::StaleProcess);
  std::vector<std::string_view> fields = split_whitespace(text.substr(end_of_name + 2));
  // The first part after the name is field 3, so field n is at index n - 3: the parent at 1 and
  // the start time at 19, which needs at least 20 parts.
  if (fields.size() < 20) return refuse(HelperErrorKind::StaleProcess);
  std::optional<uint64_t> start_ticks = parse_number(fields[19], 10);
  std::optional<uint64_t> parent = parse_number(fields[1], 10);
  if (!start_ticks || !parent || *parent > UINT32_MAX) return refuse(HelperErrorKind::StaleProcess);
  return ProcStat{*start_ticks, static_cast<uint32_t>(*parent)};
}

Expected<void, HelperError> check_status_text(std::string_view status, uint32_t uid) {
  std::optional<std::string_view> uids = first_line_value(status, "Uid:");
  if (!uids) return refuse(HelperErrorKind::InvalidSubject);
  std::vector<std::string_view> values = split_whitespace(*uids);
  if (values.size() != 4) return refuse(HelperErrorKind::PrivilegedProcess);
  // The four values are the real, effective, saved and filesystem uid. A single different one
  // could let the process change identity, so all must match.
  for (std::string_view value : values) {
    std::optional<uint64_t> number = parse_number(value, 10);
    if (!number || *number != uid) return refuse(HelperErrorKind::PrivilegedProcess);
  }
  for (std::string_view prefix : {"CapEff:", "CapPrm:", "CapAmb:"}) {
    std::optional<std::string_view> line = first_line_value(status, prefix);
    // A missing capability line is treated like a nonzero one: absence proves nothing about
    // privilege.
    if (!line) return refuse(HelperErrorKind::PrivilegedProcess);
    // The value follows a tab, which from_chars wouldn't skip, so it is trimmed first.
    std::optional<uint64_t> capabilities = parse_number(trim(*line), 16);
    if (!capabilities || *capabilities != 0) return refuse(HelperErrorKind::PrivilegedProcess);
  }
  return {};
}

Expected<BootId, HelperError> parse_boot_id(std::string_view text) {
  std::string digits;
  for (char c : trim(text))
    if (c != '-') digits += c;
  if (digits.size() != 32) return refuse(HelperErrorKind::StaleProcess);
  BootId id{};
  for (size_t i = 0; i < id.size(); ++i) {
    // parse_number would accept "+f" as 15, so a plus sign at the start of a pair is refused
    // separately. One in second place fails anyway, as it is no hexadecimal digit.
    std::optional<uint64_t> pair = digits[2 * i] == '+' ? std::nullopt : parse_number(digits.substr(2 * i, 2), 16);
    if (!pair) return refuse(HelperErrorKind::StaleProcess);
    id[i] = static_cast<uint8_t>(*pair);
  }
  return id;
}

Expected<BootId, HelperError> read_boot_id() {
  OwnedFd directory(::open("/proc/sys/kernel/random", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory) return refuse(HelperErrorKind::StaleProcess);
  std::string text = TRY(read_proc_file(directory.get(), "boot_id", 256));
  return parse_boot_id(text);
}

bool cgroup_under_user_manager(std::string_view cgroup_text, uint32_t uid) {
  std::optional<std::string_view> path;
  size_t start = 0;
  while (start < cgroup_text.size()) {
    size_t end = cgroup_text.find('\n', start);
    std::string_view line =
        cgroup_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.starts_with("0::")) {
      // A second unified line makes the placement ambiguous, so the answer is no, even if both
      // lines agree.
      if (path) return false;
      path = line.substr(3);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!path) return false;
  std::string id = std::to_string(uid);
  // The final slash demands something below the service itself, and the text after each id keeps
  // uid 100 from matching the path of uid 1000.
  std::string prefix = "/user.slice/user-" + id + ".slice/user@" + id + ".service/";
  return path->starts_with(prefix) && path->find("/../") == std::string_view::npos;
}

}  // namespace corvanta::helper::identity
