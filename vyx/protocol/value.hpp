#pragma once
// The framework's event value: what a view event carries from the host to the
// engine (none, a boolean, a number, a text, a list or an object of named
// fields in their given order).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vyx {

class Value;
using ValueList = std::vector<Value>;
using ValueField = std::pair<std::string, Value>;
using ValueObject = std::vector<ValueField>;

class Value {
 public:
  Value() = default;
  Value(bool b) : data_(b) {}
  Value(double n) : data_(n) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(ValueList list) : data_(std::make_shared<ValueList>(std::move(list))) {}
  Value(ValueObject object) : data_(std::make_shared<ValueObject>(std::move(object))) {}

  bool is_none() const { return std::holds_alternative<std::monostate>(data_); }
  std::optional<bool> as_bool() const;
  std::optional<double> as_number() const;
  const std::string* as_text() const { return std::get_if<std::string>(&data_); }
  const ValueList* as_list() const;
  const ValueObject* as_object() const;
  // The first field of that name of an object value.
  const Value* field(std::string_view name) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, double, std::string, std::shared_ptr<ValueList>,
               std::shared_ptr<ValueObject>>
      data_;
};

}  // namespace vyx
