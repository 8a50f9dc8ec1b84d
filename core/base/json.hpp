#pragma once
// The one strict JSON module of the project.
//
// Reading keeps a generic tree in which repeated object keys stay visible, so
// typed decoders can refuse them, and in which numbers keep their kind:
// unsigned integer, negative integer or float (anything with a fraction, an
// exponent, "-0", or an integer outside the 64-bit ranges). Nesting is limited
// and only white space may follow the value.
//
// Writing is compact, with object keys in insertion order or sorted.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/expected.hpp"

namespace corvanta::json {

enum class Kind { Null, Bool, UInt, Int, Float, String, Array, Object };

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I v) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) {
        data_ = static_cast<int64_t>(v);
        return;
      }
    }
    data_ = static_cast<uint64_t>(v);
  }
  Value(double v);
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(Array items) : data_(std::move(items)) {}
  Value(Object members) : data_(std::move(members)) {}

  static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }
  static Value object(std::initializer_list<Member> members) { return Value(Object(members)); }
  // A float as written in a document, for example "1.0" or "1e3".
  static Value float_from_text(double value, std::string text);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_number() const { return kind() == Kind::UInt || kind() == Kind::Int || kind() == Kind::Float; }
  bool is_integer() const { return kind() == Kind::UInt || kind() == Kind::Int; }

  // Typed views; nullopt/nullptr when the kind does not fit.
  std::optional<bool> as_bool() const;
  std::optional<uint64_t> as_u64() const;       // unsigned integers only
  std::optional<int64_t> as_i64() const;        // integers within the i64 range
  std::optional<double> as_f64() const;         // any number
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  // The source text of a float read from a document (empty when built in code).
  const std::string& number_text() const;

  // Object helpers. `find` returns the first member with the key.
  const Value* find(std::string_view key) const;
  size_t count(std::string_view key) const;
  // Appends a member (objects only); returns *this for chaining.
  Value& set(std::string key, Value value);

  friend bool operator==(const Value& a, const Value& b) = default;

 private:
  struct Float {
    double value = 0;
    std::string text;
    friend bool operator==(const Float& a, const Float& b) { return a.value == b.value; }
  };
  // In the order of Kind. Trees of large replies hold many values, so each
  // keeps only what its kind needs.
  std::variant<std::monostate, bool, uint64_t, int64_t, Float, std::string, Array, Object> data_;
};

struct ParseError {
  std::string message;
  size_t offset = 0;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct ParseOptions {
  size_t max_depth = 128;
  // A byte-order mark is not JSON white space; readers of records we write ourselves refuse it.
  bool refuse_byte_order_mark = false;
};

Expected<Value, ParseError> parse(std::string_view text, ParseOptions options = {});

// A parsed document kept flat: one entry per value in document order, and
// every string back to back in one buffer. Reading a large reply into typed
// records through it costs no allocation per value. The same rules as
// `parse` apply; its values are read through `Node`.
class Node;
class Document {
 public:
  Node root() const;
  // A document stands for its root value.
  operator Node() const;
  // Bytes its values take, and the room it holds for them (what a reused
  // document kept from larger texts parsed into it before).
  size_t used_bytes() const { return entries_.size() * sizeof(Entry) + text_.size(); }
  size_t room_bytes() const { return entries_.capacity() * sizeof(Entry) + text_.capacity(); }

 private:
  friend class Node;
  friend class DocumentBuilder;
  struct Entry {
    Kind kind = Kind::Null;
    uint32_t size = 0;        // items or members of a container
    uint32_t next = 0;        // the entry after this value and everything in it
    uint32_t text_at = 0;     // a string's bytes, a key's, or a float's source text
    uint32_t text_size = 0;
    uint64_t bits = 0;        // a number or a bool
  };
  std::vector<Entry> entries_;  // an object's entries are key, value, key, value…
  std::string text_;
};

Expected<Document, ParseError> parse_document(std::string_view text, ParseOptions options = {});
// The same into `document`, reusing the room it already has; a failure leaves it empty.
Expected<void, ParseError> parse_document_into(std::string_view text, Document& document,
                                               ParseOptions options = {});

// One value of a document; valid while the document lives.
class Node {
 public:
  Kind kind() const { return entry().kind; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_array() const { return kind() == Kind::Array; }
  std::optional<bool> as_bool() const {
    if (kind() != Kind::Bool) return std::nullopt;
    return entry().bits != 0;
  }
  std::optional<uint64_t> as_u64() const {  // unsigned integers only
    if (kind() != Kind::UInt) return std::nullopt;
    return entry().bits;
  }
  std::optional<std::string_view> as_string() const {
    if (kind() != Kind::String) return std::nullopt;
    return key_text();
  }
  // Items of an array or members of an object; 0 for anything else.
  size_t size() const { return is_array() || is_object() ? entry().size : 0; }
  // The same value as a tree.
  Value to_value() const;

  // Where the value sits in its document (the root is at 0), and the value at
  // such a place: for readers that keep many places compactly.
  uint32_t position() const { return at_; }
  Node at_position(uint32_t position) const { return Node(document_, position); }

  class ItemIterator {
   public:
    Node operator*() const { return Node(document_, at_); }
    ItemIterator& operator++() {
      at_ = document_->entries_[at_].next;
      return *this;
    }
    bool operator==(const ItemIterator&) const = default;

   private:
    friend class Node;
    ItemIterator(const Document* document, uint32_t at) : document_(document), at_(at) {}
    const Document* document_;
    uint32_t at_;
  };
  class MemberIterator {
   public:
    std::pair<std::string_view, Node> operator*() const { return {Node(document_, at_).key_text(), Node(document_, at_ + 1)}; }
    MemberIterator& operator++() {
      at_ = document_->entries_[at_ + 1].next;
      return *this;
    }
    bool operator==(const MemberIterator&) const = default;

   private:
    friend class Node;
    MemberIterator(const Document* document, uint32_t at) : document_(document), at_(at) {}
    const Document* document_;
    uint32_t at_;
  };
  template <typename Iterator>
  struct Range {
    Iterator first, last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };
  // Empty unless the value is an array or an object.
  Range<ItemIterator> items() const;
  Range<MemberIterator> members() const;

 private:
  friend class Document;
  Node(const Document* document, uint32_t at) : document_(document), at_(at) {}
  const Document::Entry& entry() const { return document_->entries_[at_]; }
  std::string_view key_text() const {
    const Document::Entry& e = entry();
    return std::string_view(document_->text_.data() + e.text_at, e.text_size);
  }

  const Document* document_;
  uint32_t at_;
};

struct WriteOptions {
  bool sort_keys = false;
};

// Compact output: no white space, strings escaped as `"`, `\\`, \b \f \n \r \t
// and \u00XX for other control characters; other characters are written as is.
std::string write(const Value& value, WriteOptions options = {});
inline std::string write_sorted(const Value& value) { return write(value, {.sort_keys = true}); }

// A JSON string literal for `text` (with quotes).
std::string quote(std::string_view text);

// Strict access to one object for typed decoders. Repeated keys are refused
// when they are read (a key the decoder never asks for may repeat, as unknown
// keys are ignored).
class ObjectReader {
 public:
  enum class Problem { NotAnObject, Missing, Duplicate, WrongType };
  struct Error {
    Problem problem;
    std::string key;
    friend bool operator==(const Error&, const Error&) = default;
  };

  static Expected<ObjectReader, Error> of(const Value& value);

  // The member's value, nullptr when absent; a repeated key is an error.
  Expected<const Value*, Error> optional(std::string_view key) const;
  // As `optional`, and a null value counts as absent.
  Expected<const Value*, Error> optional_non_null(std::string_view key) const;
  // The member's value; absence is an error.
  Expected<const Value*, Error> required(std::string_view key) const;

  Expected<std::string, Error> required_string(std::string_view key) const;
  Expected<uint64_t, Error> required_u64(std::string_view key) const;
  Expected<bool, Error> required_bool(std::string_view key) const;
  Expected<std::optional<std::string>, Error> optional_string(std::string_view key) const;
  Expected<std::optional<uint64_t>, Error> optional_u64(std::string_view key) const;
  Expected<std::optional<bool>, Error> optional_bool(std::string_view key) const;

  const Object& members() const { return *object_; }

 private:
  explicit ObjectReader(const Object& object) : object_(&object) {}
  const Object* object_;
};

std::string describe(const ObjectReader::Error& error);

}  // namespace corvanta::json
