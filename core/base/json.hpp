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
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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
  Value(bool b) : kind_(Kind::Bool), bool_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I v) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) {
        kind_ = Kind::Int;
        int_ = static_cast<int64_t>(v);
        return;
      }
    }
    kind_ = Kind::UInt;
    uint_ = static_cast<uint64_t>(v);
  }
  Value(double v);
  Value(const char* s) : kind_(Kind::String), string_(s) {}
  Value(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::String), string_(s) {}
  Value(Array items) : kind_(Kind::Array), array_(std::move(items)) {}
  Value(Object members) : kind_(Kind::Object), object_(std::move(members)) {}

  static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }
  static Value object(std::initializer_list<Member> members) { return Value(Object(members)); }
  // A float as written in a document, for example "1.0" or "1e3".
  static Value float_from_text(double value, std::string text);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_number() const { return kind_ == Kind::UInt || kind_ == Kind::Int || kind_ == Kind::Float; }
  bool is_integer() const { return kind_ == Kind::UInt || kind_ == Kind::Int; }

  // Typed views; nullopt/nullptr when the kind does not fit.
  std::optional<bool> as_bool() const;
  std::optional<uint64_t> as_u64() const;       // unsigned integers only
  std::optional<int64_t> as_i64() const;        // integers within the i64 range
  std::optional<double> as_f64() const;         // any number
  const std::string* as_string() const;
  const Array* as_array() const;
  const Object* as_object() const;
  Array* as_array();
  Object* as_object();

  // The source text of a float read from a document (empty when built in code).
  const std::string& number_text() const { return string_; }

  // Object helpers. `find` returns the first member with the key.
  const Value* find(std::string_view key) const;
  size_t count(std::string_view key) const;
  // Appends a member (objects only); returns *this for chaining.
  Value& set(std::string key, Value value);

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  uint64_t uint_ = 0;
  int64_t int_ = 0;
  double float_ = 0;
  std::string string_;  // string content, or a float's source text
  Array array_;
  Object object_;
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

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options = {});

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

  static std::expected<ObjectReader, Error> of(const Value& value);

  // The member's value, nullptr when absent; a repeated key is an error.
  std::expected<const Value*, Error> optional(std::string_view key) const;
  // As `optional`, and a null value counts as absent.
  std::expected<const Value*, Error> optional_non_null(std::string_view key) const;
  // The member's value; absence is an error.
  std::expected<const Value*, Error> required(std::string_view key) const;

  std::expected<std::string, Error> required_string(std::string_view key) const;
  std::expected<uint64_t, Error> required_u64(std::string_view key) const;
  std::expected<bool, Error> required_bool(std::string_view key) const;
  std::expected<std::optional<std::string>, Error> optional_string(std::string_view key) const;
  std::expected<std::optional<uint64_t>, Error> optional_u64(std::string_view key) const;
  std::expected<std::optional<bool>, Error> optional_bool(std::string_view key) const;

  const Object& members() const { return *object_; }

 private:
  explicit ObjectReader(const Object& object) : object_(&object) {}
  const Object* object_;
};

std::string describe(const ObjectReader::Error& error);

}  // namespace corvanta::json
