#include "core/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/base/hex.hpp"

namespace corvanta::json {

Value::Value(double v) : kind_(Kind::Float), float_(v) {}

Value Value::float_from_text(double value, std::string text) {
  Value v(value);
  v.string_ = std::move(text);
  return v;
}

std::optional<bool> Value::as_bool() const {
  if (kind_ != Kind::Bool) return std::nullopt;
  return bool_;
}

std::optional<uint64_t> Value::as_u64() const {
  if (kind_ != Kind::UInt) return std::nullopt;
  return uint_;
}

std::optional<int64_t> Value::as_i64() const {
  if (kind_ == Kind::Int) return int_;
  if (kind_ == Kind::UInt && uint_ <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(uint_);
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (kind_) {
    case Kind::UInt: return static_cast<double>(uint_);
    case Kind::Int: return static_cast<double>(int_);
    case Kind::Float: return float_;
    default: return std::nullopt;
  }
}

const std::string* Value::as_string() const { return kind_ == Kind::String ? &string_ : nullptr; }
const Array* Value::as_array() const { return kind_ == Kind::Array ? &array_ : nullptr; }
const Object* Value::as_object() const { return kind_ == Kind::Object ? &object_ : nullptr; }
Array* Value::as_array() { return kind_ == Kind::Array ? &array_ : nullptr; }
Object* Value::as_object() { return kind_ == Kind::Object ? &object_ : nullptr; }

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (const auto& [name, value] : object_)
    if (name == key) return &value;
  return nullptr;
}

size_t Value::count(std::string_view key) const {
  if (kind_ != Kind::Object) return 0;
  return static_cast<size_t>(std::count_if(object_.begin(), object_.end(), [&](const Member& m) { return m.first == key; }));
}

Value& Value::set(std::string key, Value value) {
  if (kind_ == Kind::Null) kind_ = Kind::Object;
  if (kind_ == Kind::Object) object_.emplace_back(std::move(key), std::move(value));
  return *this;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return a.bool_ == b.bool_;
    case Kind::UInt: return a.uint_ == b.uint_;
    case Kind::Int: return a.int_ == b.int_;
    case Kind::Float: return a.float_ == b.float_;
    case Kind::String: return a.string_ == b.string_;
    case Kind::Array: return a.array_ == b.array_;
    case Kind::Object: return a.object_ == b.object_;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Reading: nlohmann's lexer and parser (strict UTF-8, no comments, only white
// space after the value) feeding our own tree through its SAX interface.

namespace {

class TreeBuilder {
 public:
  explicit TreeBuilder(size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return add(Value()); }
  bool boolean(bool v) { return add(Value(v)); }
  bool number_integer(std::int64_t v) {
    // The lexer hands non-negative integers to number_unsigned, so an integer
    // zero here was written "-0": keep it as a float so integer reads refuse it.
    if (v == 0) return add(Value::float_from_text(-0.0, "-0"));
    return add(Value(v));
  }
  bool number_unsigned(std::uint64_t v) { return add(Value(v)); }
  bool number_float(double v, const std::string& text) { return add(Value::float_from_text(v, text)); }
  bool string(std::string& v) { return add(Value(std::move(v))); }
  bool binary(std::vector<std::uint8_t>&) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Value(Object{})); }
  bool key(std::string& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value(Array{})); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.message.empty()) {
      error_.message = ex.what();
      error_.offset = position > 0 ? position - 1 : 0;
    }
    return false;
  }

  Value take_root() { return std::move(root_); }
  const ParseError& error() const { return error_; }

 private:
  bool fail_with(std::string message) {
    if (error_.message.empty()) error_.message = std::move(message);
    return false;
  }

  // Places a finished value in its parent, or makes it the root.
  Value* place(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value* parent = stack_.back();
    if (Array* items = parent->as_array()) {
      items->push_back(std::move(value));
      return &items->back();
    }
    Object* members = parent->as_object();
    members->emplace_back(std::move(pending_key_), std::move(value));
    return &members->back().second;
  }

  bool add(Value value) {
    place(std::move(value));
    return true;
  }

  bool open(Value container) {
    if (stack_.size() >= max_depth_) return fail_with("nesting deeper than " + std::to_string(max_depth_) + " levels");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  size_t max_depth_;
  Value root_;
  // Pointers stay valid: a container's children are only appended while it is
  // the innermost open one, and parents never grow while a child is open.
  std::vector<Value*> stack_;
  std::string pending_key_;
  ParseError error_;
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
  if (options.refuse_byte_order_mark && text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(ParseError{.message = "a byte-order mark is not allowed before the value", .offset = 0});
  TreeBuilder builder(options.max_depth);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) {
    ParseError error = builder.error();
    if (error.message.empty()) error.message = "invalid JSON";
    return std::unexpected(std::move(error));
  }
  return builder.take_root();
}

// ---------------------------------------------------------------------------
// Writing.

namespace {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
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

void append_value(std::string& out, const Value& value, const WriteOptions& options) {
  switch (value.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += *value.as_bool() ? "true" : "false"; return;
    case Kind::UInt: out += std::to_string(*value.as_u64()); return;
    case Kind::Int: out += std::to_string(*value.as_i64()); return;
    case Kind::Float:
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

std::expected<ObjectReader, ObjectReader::Error> ObjectReader::of(const Value& value) {
  const Object* object = value.as_object();
  if (!object) return std::unexpected(Error{Problem::NotAnObject, {}});
  return ObjectReader(*object);
}

std::expected<const Value*, ObjectReader::Error> ObjectReader::optional(std::string_view key) const {
  const Value* found = nullptr;
  for (const auto& [name, value] : *object_) {
    if (name != key) continue;
    if (found) return std::unexpected(Error{Problem::Duplicate, std::string(key)});
    found = &value;
  }
  return found;
}

std::expected<const Value*, ObjectReader::Error> ObjectReader::optional_non_null(std::string_view key) const {
  const Value* found = TRY(optional(key));
  if (found && found->is_null()) return nullptr;
  return found;
}

std::expected<const Value*, ObjectReader::Error> ObjectReader::required(std::string_view key) const {
  const Value* found = TRY(optional(key));
  if (!found) return std::unexpected(Error{Problem::Missing, std::string(key)});
  return found;
}

std::expected<std::string, ObjectReader::Error> ObjectReader::required_string(std::string_view key) const {
  const Value* v = TRY(required(key));
  if (!v->is_string()) return std::unexpected(Error{Problem::WrongType, std::string(key)});
  return *v->as_string();
}

std::expected<uint64_t, ObjectReader::Error> ObjectReader::required_u64(std::string_view key) const {
  const Value* v = TRY(required(key));
  auto n = v->as_u64();
  if (!n) return std::unexpected(Error{Problem::WrongType, std::string(key)});
  return *n;
}

std::expected<bool, ObjectReader::Error> ObjectReader::required_bool(std::string_view key) const {
  const Value* v = TRY(required(key));
  auto b = v->as_bool();
  if (!b) return std::unexpected(Error{Problem::WrongType, std::string(key)});
  return *b;
}

std::expected<std::optional<std::string>, ObjectReader::Error> ObjectReader::optional_string(std::string_view key) const {
  const Value* v = TRY(optional_non_null(key));
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(Error{Problem::WrongType, std::string(key)});
  return std::optional<std::string>(*v->as_string());
}

std::expected<std::optional<uint64_t>, ObjectReader::Error> ObjectReader::optional_u64(std::string_view key) const {
  const Value* v = TRY(optional_non_null(key));
  if (!v) return std::optional<uint64_t>();
  auto n = v->as_u64();
  if (!n) return std::unexpected(Error{Problem::WrongType, std::string(key)});
  return std::optional<uint64_t>(*n);
}

std::expected<std::optional<bool>, ObjectReader::Error> ObjectReader::optional_bool(std::string_view key) const {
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
  return "invalid object";
}

}  // namespace corvanta::json
