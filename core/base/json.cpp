/*
 * Reads JSON text into a flat entry list, turns that list into an editable tree on request, and
 * writes trees back as compact text. DocumentBuilder walks the bytes once by recursive descent,
 * appending entries and string bytes to the Document it is given. Node then moves through the
 * entries by following their stored indexes, and to_value copies them into Value objects. The
 * writers recurse over Value alone, so a flat document has to become a tree before it can be
 * written. ObjectReader works on such trees too, and reports missing, repeated and mistyped fields
 * as errors.
 */
#include "core/base/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/error.hpp"
#include "core/base/hex.hpp"
#include "core/base/utf8.hpp"

namespace corvanta::json {

// The text stays empty for floats built in code, which is how append_value knows to format the
// number itself instead of repeating a source text.
Value::Value(double v) : data_(Float{v, {}}) {}

// Keeping the source text lets a document's float be written back exactly: "1e3" comes out as
// "1e3", not as "1000.0". Equality compares only the numeric value, so the two spellings still
// compare equal.
Value Value::float_from_text(double value, std::string text) {
  Value v;
  v.data_ = Float{value, std::move(text)};
  return v;
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<uint64_t> Value::as_u64() const {
  if (const uint64_t* n = std::get_if<uint64_t>(&data_)) return *n;
  return std::nullopt;
}

std::optional<int64_t> Value::as_i64() const {
  if (const int64_t* n = std::get_if<int64_t>(&data_)) return *n;
  // Non-negative integers are held as UInt, so a signed read has to accept them too, up to
  // INT64_MAX. 9223372036854775808 is one too many and gives nullopt instead of wrapping to a
  // negative number.
  if (const uint64_t* n = std::get_if<uint64_t>(&data_); n && *n <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(*n);
  }
  return std::nullopt;
}

// Integers beyond 2^53 may be rounded, as a double has 53 bits of precision: 9007199254740993
// comes back as 9007199254740992.
std::optional<double> Value::as_f64() const {
  switch (kind()) {
    case Kind::UInt: return static_cast<double>(std::get<uint64_t>(data_));
    case Kind::Int: return static_cast<double>(std::get<int64_t>(data_));
    case Kind::Float: return std::get<Float>(data_).value;
    default: return std::nullopt;
  }
}

const std::string& Value::number_text() const {
  // The result is a reference, so kinds without text need an empty string that outlives the call.
  static const std::string kNone;
  const Float* f = std::get_if<Float>(&data_);
  return f ? f->text : kNone;
}

// A linear scan in insertion order. Null means either that the key is absent or that this is not
// an object; a member whose value is JSON null gives a non-null pointer.
const Value* Value::find(std::string_view key) const {
  const Object* members = as_object();
  if (!members) return nullptr;
  for (const auto& [name, value] : *members)
    if (name == key) return &value;
  return nullptr;
}

size_t Value::count(std::string_view key) const {
  const Object* members = as_object();
  if (!members) return 0;
  return static_cast<size_t>(std::count_if(members->begin(), members->end(), [&](const Member& m) { return m.first == key; }));
}

// A null value becomes an object first, so a default-constructed Value can be filled by chained
// calls. On any other kind than null or object the call changes nothing. Keys are not compared
// with those present: setting "a" twice stores two members, and find keeps returning the first.
Value& Value::set(std::string key, Value value) {
  if (is_null()) data_ = Object{};
  if (Object* members = as_object()) members->emplace_back(std::move(key), std::move(value));
  return *this;
}

// ---------------------------------------------------------------------------
// Reading: a strict reader of RFC 8259 (UTF-8 checked, no comments, no
// trailing commas, only white space after the value). Reply lines of a
// refresh run to hundreds of kilobytes, so it works on the bytes in place
// and writes a flat document: one entry per value, strings back to back.

class DocumentBuilder {
 public:
  // Writes into `document`, whose buffers are reused: a reader that parses
  // replies of much the same size again and again touches no fresh pages.
  DocumentBuilder(std::string_view text, size_t max_depth, Document& document)
      : p_(text.data()), end_(text.data() + text.size()), begin_(p_), max_depth_(max_depth), doc_(document) {
    doc_.entries_.clear();
    // Replies of objects with short values run near one entry per 10 bytes:
    // reserving for 8 keeps a large document from moving (and touching its
    // pages twice); what is reserved but never written is never touched.
    doc_.entries_.reserve(text.size() / 8 + 1);
    // What a document keeps of its strings and numbers is never longer than
    // the text it came from, so the buffer is sized once and written through.
    doc_.text_.resize_and_overwrite(text.size(), [](char*, size_t size) { return size; });
    // From here on out_ points into text_, so the buffer must not be resized until the value has
    // been read.
    out_ = doc_.text_.data();
  }

  // Runs the whole parse once: a value at depth 0 with optional white space around it, then the
  // end of the text. On failure both buffers are cleared, so no half-built entries can be read,
  // and the first recorded error is handed over.
  Expected<void, ParseError> build() {
    auto failed = [&] {
      doc_.entries_.clear();
      doc_.text_.clear();
      return std::unexpected(std::move(error_));
    };
    // Entries hold their text offsets and indexes in 32 bits. A value or key takes at least one
    // byte of text, so this single limit keeps both kinds of number in range.
    if (static_cast<size_t>(end_ - p_) >= UINT32_MAX) {
      fail("document too large");
      return failed();
    }
    skip_space();
    if (!value(0)) return failed();
    skip_space();
    if (p_ != end_) {
      fail("unexpected bytes after the value");
      return failed();
    }
    // Unescaping and skipped punctuation leave the output shorter than the input, so the buffer is
    // cut to the bytes really written.
    doc_.text_.resize(static_cast<size_t>(out_ - doc_.text_.data()));
    return {};
  }

 private:
  using Entry = Document::Entry;

  // Always returns false, so callers can write `return fail(...)`. Only the first message is kept,
  // at the position p_ has at that moment, so p_ must not be moved past the problem before the
  // call. Lines are counted by rescanning from the start, a cost paid only on failure.
  bool fail(std::string message) {
    if (error_.message.empty()) {
      // Readers show these texts to people, who count lines and columns, not bytes.
      size_t line = 1, column = 1;
      for (const char* c = begin_; c != p_; ++c) {
        if (*c == '\n') {
          ++line;
          column = 1;
        } else {
          ++column;
        }
      }
      error_.message = std::move(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
      error_.offset = static_cast<size_t>(p_ - begin_);
    }
    return false;
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Appends an entry and returns its index. `next` is set to the following index, which is final
  // for a scalar; for a container it holds only until close() replaces it.
  uint32_t add(Entry entry) {
    auto at = static_cast<uint32_t>(doc_.entries_.size());
    entry.next = at + 1;
    doc_.entries_.push_back(entry);
    return at;
  }

  // Checks only that the word stands here, not what follows it. In "truex" the "true" is accepted
  // and the "x" is then refused by the caller, which expects a comma, a closer or the end of the
  // text.
  bool literal(std::string_view word, Entry entry) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return fail("invalid literal");
    }
    p_ += word.size();
    add(entry);
    return true;
  }

  // The first byte alone decides the kind. Whatever matches no case goes to number(), which
  // reports "invalid value" if it is no number either. Callers skip white space beforehand.
  bool value(size_t depth) {
    if (p_ == end_) return fail("unexpected end of input");
    switch (*p_) {
      case '{': return container(depth, Kind::Object);
      case '[': return container(depth, Kind::Array);
      case '"': return string();
      case 't': return literal("true", Entry{.kind = Kind::Bool, .bits = 1});
      case 'f': return literal("false", Entry{.kind = Kind::Bool, .bits = 0});
      case 'n': return literal("null", Entry{.kind = Kind::Null});
      default: return number();
    }
  }

  bool enter(size_t depth) {
    // Depth starts at 0 for the root, so a limit of 128 allows 128 containers inside one another
    // and refuses the next. With a limit of 0 scalars still parse. The limit also bounds the
    // recursion of this parser and of to_value.
    if (depth >= max_depth_) return fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
    ++p_;
    skip_space();
    return true;
  }

  // Called once everything inside the container has been added, so the current entry count is the
  // index just past it. For `{"a":[1,2]}` the entries are object 0, key 1, array 2 and numbers 3
  // and 4; the array and the object both end with next = 5, the array with size 2 and the object
  // with size 1.
  void close(uint32_t container, uint32_t size) {
    Entry& entry = doc_.entries_[container];
    entry.size = size;
    entry.next = static_cast<uint32_t>(doc_.entries_.size());
  }

  // An object's elements are members (a key, ':' and a value), an array's values.
  bool container(size_t depth, Kind kind) {
    if (!enter(depth)) return false;
    const char closer = kind == Kind::Object ? '}' : ']';
    // The container's entry goes in before its contents, so a first child sits right after its
    // parent. The index is kept, not a reference, because adding children may move the vector.
    uint32_t at = add(Entry{.kind = kind});
    uint32_t size = 0;
    if (p_ != end_ && *p_ == closer) {
      ++p_;
      close(at, 0);
      return true;
    }
    while (true) {
      if (kind == Kind::Object && !key()) return false;
      if (!value(depth + 1)) return false;
      ++size;
      skip_space();
      if (p_ != end_ && *p_ == ',') {
        ++p_;
        // After a comma another element must follow, which is what refuses trailing commas: in
        // `[1,]` value() meets the bracket and fails, and in `{"a":1,}` key() does.
        skip_space();
        continue;
      }
      if (p_ != end_ && *p_ == closer) {
        ++p_;
        close(at, size);
        return true;
      }
      return fail(kind == Kind::Object ? "expected ',' or '}'" : "expected ',' or ']'");
    }
  }

  bool key() {
    if (p_ == end_ || *p_ != '"') return fail("expected a key");
    // A key is stored as an ordinary String entry directly before its value, which MemberIterator
    // relies on. It is not counted in the object's size, and repeated keys are let through.
    if (!string()) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return fail("expected ':'");
    ++p_;
    skip_space();
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits, the first being the highest: "00e9" gives 0xE9. p_ moves only on
  // success, so an error points at the first digit of the escape.
  bool hex4(uint32_t& code) {
    if (end_ - p_ < 4) return fail("incomplete \\u escape");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_digit(p_[i]);
      if (digit < 0) return fail("invalid \\u escape");
      code = code * 16 + static_cast<uint32_t>(digit);
    }
    p_ += 4;
    return true;
  }

  // Neither form of put checks for room. They rely on each piece of output being no longer than
  // the input it came from, since the buffer is as large as the whole text.
  void put(const char* bytes, size_t size) {
    std::memcpy(out_, bytes, size);
    out_ += size;
  }
  void put(char c) { *out_++ = c; }
  uint32_t written() const { return static_cast<uint32_t>(out_ - doc_.text_.data()); }

  bool escape() {
    ++p_;  // the backslash
    if (p_ == end_) return fail("incomplete escape");
    char c = *p_++;
    switch (c) {
      case '"': put('"'); return true;
      case '\\': put('\\'); return true;
      case '/': put('/'); return true;
      case 'b': put('\b'); return true;
      case 'f': put('\f'); return true;
      case 'n': put('\n'); return true;
      case 'r': put('\r'); return true;
      case 't': put('\t'); return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    uint32_t code = 0;
    if (!hex4(code)) return false;
    // A low surrogate is valid only as the second half of a pair, and the pair is consumed whole
    // below, so one met here stands alone.
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone low surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("high surrogate without its low half");
      p_ += 2;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("high surrogate without its low half");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    // UTF-8 takes at most three bytes for a single six-byte escape and four for a twelve-byte
    // pair, so the output still cannot overtake the input.
    std::string encoded;
    utf8::append(encoded, code);
    put(encoded.data(), encoded.size());
    return true;
  }

  // One UTF-8 sequence of two to four bytes (RFC 3629: no overlong forms,
  // no surrogates, nothing past U+10FFFF).
  bool multibyte() {
    size_t bad = 0;
    size_t length = utf8::sequence_length(std::string_view(p_, static_cast<size_t>(end_ - p_)), bad);
    if (length == 0) return fail("invalid UTF-8");
    put(p_, length);
    p_ += length;
    return true;
  }

  // True when none of the eight bytes is a quote, a backslash, a control
  // character or non-ASCII.
  static bool plain_ascii(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    // Marks the top bit of a zero byte: 0x00 - 1 borrows to 0xFF, and ~0x00 has its top bit set.
    // XOR with a repeated character turns each match into such a zero byte.
    auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    // The third term finds bytes below 0x20 in the same way: 0x0A - 0x20 gives 0xEA with the top
    // bit set, while 'A' gives 0x21 without it. A borrow can mark a neighbouring byte wrongly, but
    // only when a lower byte is itself flagged, so comparing the whole result with zero stays
    // exact.
    uint64_t flagged = has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\')) |
                       ((word - kOnes * 0x20) & ~word & kHighs) | (word & kHighs);
    return flagged == 0;
  }

  // A string (or key) entry whose bytes go to the end of the text buffer.
  bool string() {
    // Remembered before any byte is copied. The size is taken at the closing quote as the
    // difference, so it counts unescaped bytes: `"a\n"` is stored with size 2.
    uint32_t text_at = written();
    ++p_;  // the opening quote
    while (true) {
      // Plain ASCII is copied eight bytes at a time. The output never runs
      // ahead of the input, so eight bytes still fit in the buffer here.
      // Locals, because stores through a char pointer could alias the members.
      const char* in = p_;
      const char* const end = end_;
      char* out = out_;
      while (end - in >= 8) {
        uint64_t word;
        std::memcpy(&word, in, sizeof word);
        if (!plain_ascii(word)) break;
        std::memcpy(out, &word, sizeof word);
        out += 8;
        in += 8;
      }
      // Copies the plain bytes that remain: the last few of the text, or those in front of the
      // special byte that stopped the fast loop. Afterwards `in` stands on a byte that needs a
      // decision, or at the end.
      while (in != end) {
        auto c = static_cast<unsigned char>(*in);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        *out++ = *in++;
      }
      // The locals must be written back before escape() and multibyte() run, as those read p_ and
      // write through out_. The outer loop then loads them afresh and returns to fast copying.
      p_ = in;
      out_ = out;
      if (p_ == end_) return fail("unterminated string");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        add(Entry{.kind = Kind::String, .text_at = text_at, .text_size = written() - text_at});
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return fail("control character in a string");
      } else if (!multibyte()) {
        return false;
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Walks the JSON number grammar first, since from_chars on its own would not refuse everything
  // JSON does, then converts the text that was matched. value() has already made sure that there
  // is a byte to read.
  bool number() {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || !digit(*p_)) return fail("invalid value");
    // A leading zero ends the integer part. "01" is therefore read as 0, and the "1" left over is
    // refused by the caller.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return fail("invalid number");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return fail("invalid number");
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    std::string_view text(start, static_cast<size_t>(p_ - start));
    if (integral && !negative) {
      uint64_t v = 0;
      auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // Conversion fails for values past the range, such as 18446744073709551616, which then fall
      // through to the float path instead of being refused.
      if (ec == std::errc() && at == text.data() + text.size()) {
        add(Entry{.kind = Kind::UInt, .bits = v});
        return true;
      }
    } else if (integral) {
      int64_t v = 0;
      auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // "-0" stays a float so integer reads refuse it.
      if (ec == std::errc() && at == text.data() + text.size() && v != 0) {
        // The bits are stored unchanged and cast back on reading. Int entries are thus always
        // negative, matching Value, which holds non-negative integers as UInt.
        add(Entry{.kind = Kind::Int, .bits = std::bit_cast<uint64_t>(v)});
        return true;
      }
    }
    // Fractions, exponents, "-0" and integers past the 64-bit ranges.
    double v = 0;
    // On a range error such as "1e400" from_chars leaves v untouched, so strtod decides the
    // result. It needs a terminated string, hence the copy.
    if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc()) {
      v = std::strtod(std::string(text).c_str(), nullptr);  // out of range: infinity or zero, as strtod rounds
    }
    // The source text is kept beside the value, so that a tree made from the document can write
    // the number exactly as it was read.
    uint32_t text_at = written();
    put(text.data(), text.size());
    add(Entry{.kind = Kind::Float,
              .text_at = text_at,
              .text_size = static_cast<uint32_t>(text.size()),
              .bits = std::bit_cast<uint64_t>(v)});
    return true;
  }

  const char* p_;
  const char* end_;
  const char* begin_;
  size_t max_depth_;
  ParseError error_;
  Document& doc_;
  char* out_ = nullptr;
};

// Parsing into a document replaces its contents. Nodes taken from it earlier hold only a pointer
// and an index, so they must not be used afterwards.
Expected<void, ParseError> parse_document_into(std::string_view text, Document& document, ParseOptions options) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    if (options.refuse_byte_order_mark) {
      document = Document();
      return std::unexpected(ParseError{.message = "a byte-order mark is not allowed before the value", .offset = 0});
    }
    // The mark is dropped before the builder sees the text, so error offsets and columns count
    // from the byte after it.
    text.remove_prefix(3);
  }
  return DocumentBuilder(text, options.max_depth, document).build();
}

Expected<Document, ParseError> parse_document(std::string_view text, ParseOptions options) {
  Document document;
  TRY(parse_document_into(text, document, options));
  return document;
}

Expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
  Document document = TRY(parse_document(text, options));
  // The tree owns copies of all strings, so it outlives the local document.
  return document.root().to_value();
}

// The root is the first entry added, so its index is 0. Entry 0 exists only after a successful
// parse: a new document, or one left by a failed parse, has no node to read.
Node Document::root() const { return Node(this, 0); }
Document::operator Node() const { return root(); }

// The first item sits right after the array's own entry, and the iterator jumps by each item's
// `next`, stepping over nested contents. For other kinds both ends are the same, so a loop over
// them runs zero times.
Node::Range<Node::ItemIterator> Node::items() const {
  uint32_t next = entry().next;
  if (!is_array()) return {ItemIterator(document_, next), ItemIterator(document_, next)};
  return {ItemIterator(document_, at_ + 1), ItemIterator(document_, next)};
}

// As in items(), but the iterator stands on keys: the value is one entry further on, and that
// value's `next` leads to the following key.
Node::Range<Node::MemberIterator> Node::members() const {
  uint32_t next = entry().next;
  if (!is_object()) return {MemberIterator(document_, next), MemberIterator(document_, next)};
  return {MemberIterator(document_, at_ + 1), MemberIterator(document_, next)};
}

Value Node::to_value() const {
  const Document::Entry& e = entry();
  switch (e.kind) {
    case Kind::Null: return Value();
    case Kind::Bool: return Value(e.bits != 0);
    case Kind::UInt: return Value(e.bits);
    // The parser stores only negative numbers as Int, so the Value constructor keeps this one as
    // Int too.
    case Kind::Int: return Value(std::bit_cast<int64_t>(e.bits));
    case Kind::Float: return Value::float_from_text(std::bit_cast<double>(e.bits), std::string(key_text()));
    case Kind::String: return Value(std::string(key_text()));
    case Kind::Array: {
      Array items;
      items.reserve(e.size);
      for (Node item : this->items()) items.push_back(item.to_value());
      return Value(std::move(items));
    }
    case Kind::Object: {
      Object members;
      // Members keep document order and repeated keys are copied as they are, which lets
      // ObjectReader notice them later.
      members.reserve(e.size);
      for (auto [key, member] : this->members()) members.emplace_back(std::string(key), member.to_value());
      return Value(std::move(members));
    }
  }
  return Value();
}

// ---------------------------------------------------------------------------
// Writing.

namespace {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  // Reading the bytes as unsigned matters: with a signed char, UTF-8 bytes from 0x80 up would be
  // negative and be escaped as control characters.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          hex::append_byte(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// to_chars gives the shortest digits that read back to the same double. The plus sign is dropped
// from exponents ("1e+20" becomes "1e20"), and ".0" is added when neither a point nor an exponent
// is there. Without it 1.0 would be written as "1" and read back as an integer.
void append_float(std::string& out, double v) {
  if (!std::isfinite(v)) {  // JSON has no infinities or NaN
    out += "null";
    return;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string_view digits(buffer, static_cast<size_t>(end - buffer));
  // A float stays recognisable as one: "1.0", "1e20".
  std::string text;
  for (char c : digits)
    if (c != '+') text += c;
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  out += text;
}

// Appends to one shared string and recurses into containers. The accessors are dereferenced
// unchecked because each case has already fixed the kind.
void append_value(std::string& out, const Value& value, const WriteOptions& options) {
  switch (value.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += *value.as_bool() ? "true" : "false"; return;
    case Kind::UInt: out += std::to_string(*value.as_u64()); return;
    case Kind::Int: out += std::to_string(*value.as_i64()); return;
    case Kind::Float:
      // Source text wins over the value, so a number like "1e400", held as infinity, is written as
      // it was read and not as null.
      if (!value.number_text().empty()) out += value.number_text();
      else append_float(out, *value.as_f64());
      return;
    case Kind::String: append_quoted(out, *value.as_string()); return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : *value.as_array()) {
        if (!first) out += ',';
        first = false;
        append_value(out, item, options);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      const Object& members = *value.as_object();
      // Pointers are sorted, so the members are neither copied nor reordered in the value. The
      // sort is stable, which keeps repeated keys in their original order, and it compares bytes,
      // so "Z" comes before "a". Nested objects get the same options.
      std::vector<const Member*> order;
      order.reserve(members.size());
      for (const Member& m : members) order.push_back(&m);
      if (options.sort_keys)
        std::stable_sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (const Member* m : order) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, m->first);
        out += ':';
        append_value(out, m->second, options);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string write(const Value& value, WriteOptions options) {
  std::string out;
  append_value(out, value, options);
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

// ---------------------------------------------------------------------------
// Typed access.

Expected<ObjectReader, ObjectReader::Error> ObjectReader::of(const Value& value) {
  const Object* object = value.as_object();
  if (!object) return std::unexpected(Error{Problem::NotAnObject, {}});
  return ObjectReader(*object);
}

// Goes on past the first match, because a repeat can only be ruled out at the end of the object.
// The returned pointer refers into the object; nullptr means absent, while a JSON null comes back
// as a pointer to a null value.
Expected<const Value*, ObjectReader::Error> ObjectReader::optional(std::string_view key) const {
  const Value* found = nullptr;
  for (const auto& [name, value] : *object_) {
    if (name != key) continue;
    if (found) return std::unexpected(Error{Problem::Duplicate, std::string(key)});
    found = &value;
  }
  return found;
}

Expected<const Value*, ObjectReader::Error> ObjectReader::optional_non_null(std::string_view key) const {
  const Value* found = TRY(optional(key));
  if (found && found->is_null()) return nullptr;
  return found;
}

// Presence is all that is checked, so an explicit null passes here. The typed readers below then
// report it as WrongType, not as Missing.
Expected<const Value*, ObjectReader::Error> ObjectReader::required(std::string_view key) const {
  const Value* found = TRY(optional(key));
  if (!found) return std::unexpected(Error{Problem::Missing, std::string(key)});
  return found;
}

Expected<std::string, ObjectReader::Error> ObjectReader::required_string(std::string_view key) const {
  const Value* v = TRY(required(key));
  if (!v->is_string()) return std::unexpected(Error{Problem::WrongType, std::string(key)});
  return *v->as_string();
}

// Follows as_u64, so 5 is accepted, while -5, 5.0 and "5" are all WrongType.
Expected<uint64_t, ObjectReader::Error> ObjectReader::required_u64(std::string_view key) const {
  const Value* v = TRY(required(key));
  auto n = v->as_u64();
  if (!n) return std::unexpected(Error{Problem::WrongType, std::string(key)});
  return *n;
}

Expected<bool, ObjectReader::Error> ObjectReader::required_bool(std::string_view key) const {
  const Value* v = TRY(required(key));
  auto b = v->as_bool();
  if (!b) return std::unexpected(Error{Problem::WrongType, std::string(key)});
  return *b;
}

// Absent and null both give an empty optional, but a present value of another type is still an
// error, so a mistyped field is not taken for a missing one. The two readers below follow the same
// rule.
Expected<std::optional<std::string>, ObjectReader::Error> ObjectReader::optional_string(std::string_view key) const {
  const Value* v = TRY(optional_non_null(key));
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(Error{Problem::WrongType, std::string(key)});
  return std::optional<std::string>(*v->as_string());
}

Expected<std::optional<uint64_t>, ObjectReader::Error> ObjectReader::optional_u64(std::string_view key) const {
  const Value* v = TRY(optional_non_null(key));
  if (!v) return std::optional<uint64_t>();
  auto n = v->as_u64();
  if (!n) return std::unexpected(Error{Problem::WrongType, std::string(key)});
  return std::optional<uint64_t>(*n);
}

Expected<std::optional<bool>, ObjectReader::Error> ObjectReader::optional_bool(std::string_view key) const {
  const Value* v = TRY(optional_non_null(key));
  if (!v) return std::optional<bool>();
  auto b = v->as_bool();
  if (!b) return std::unexpected(Error{Problem::WrongType, std::string(key)});
  return std::optional<bool>(*b);
}

std::string describe(const ObjectReader::Error& error) {
  switch (error.problem) {
    case ObjectReader::Problem::NotAnObject: return "expected an object";
    case ObjectReader::Problem::Missing: return "missing field `" + error.key + "`";
    case ObjectReader::Problem::Duplicate: return "duplicate field `" + error.key + "`";
    case ObjectReader::Problem::WrongType: return "invalid type for field `" + error.key + "`";
  }
  // Reached only if `problem` holds a value outside the enum.
  return "invalid object";
}

}  // namespace corvanta::json
