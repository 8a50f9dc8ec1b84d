/*
 * Gives typed, non-throwing access to a Value, where a wrong type comes back as nullopt or null,
 * and compares two values by content.
 */
#include "vyx/protocol/value.hpp"

namespace vyx {

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<double> Value::as_number() const {
  if (const double* n = std::get_if<double>(&data_)) return *n;
  return std::nullopt;
}

const ValueList* Value::as_list() const {
  if (auto* p = std::get_if<std::shared_ptr<ValueList>>(&data_)) return p->get();
  return nullptr;
}

const ValueObject* Value::as_object() const {
  if (auto* p = std::get_if<std::shared_ptr<ValueObject>>(&data_)) return p->get();
  return nullptr;
}

const Value* Value::field(std::string_view name) const {
  const ValueObject* object = as_object();
  if (!object) return nullptr;
  for (const ValueField& f : *object) {
    if (f.first == name) return &f.second;
  }
  return nullptr;
}

// Lists and objects are held by shared_ptr, whose own equality compares addresses, so their
// contents are compared instead. Field order counts: {a, b} differs from {b, a}.
bool operator==(const Value& a, const Value& b) {
  if (a.data_.index() != b.data_.index()) return false;
  if (const ValueList* l = a.as_list()) return *l == *b.as_list();
  if (const ValueObject* o = a.as_object()) return *o == *b.as_object();
  return a.data_ == b.data_;
}

}  // namespace vyx
