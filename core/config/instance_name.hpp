#pragma once
// The instance-name rule. Every path, socket and daemon command line that is
// built from an instance name passes through parse_instance_name first.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.hpp"

namespace corvanta::config {

struct InstanceNameError {
  enum class Kind { Empty, DotSegment, InvalidCharacter };
  Kind kind;
  std::string name;  // the rejected name, for InvalidCharacter
  friend bool operator==(const InstanceNameError&, const InstanceNameError&) = default;
};

// Accepts non-empty names other than "." and ".." made of ASCII letters,
// digits, ".", "_" and "-".
Expected<void, InstanceNameError> parse_instance_name(std::string_view name);

// As parse_instance_name, handing the validated name back.
Expected<std::string, InstanceNameError> check_instance_name(std::string_view name);

// Every character the rule rejects replaced by "-" (a multi-byte character,
// or an invalid byte, becomes one "-").
std::string sanitize_instance_name(std::string_view text);

// A fresh instance name for a new mesh: "default" for the first mesh, else
// the mesh name made into a valid name ("mesh" when nothing usable is left),
// with "-2", "-3", ... appended until it is not taken.
std::string unique_instance_name(std::string_view mesh_name, const std::vector<std::string>& taken);

}  // namespace corvanta::config
