#pragma once
// The application's native components, handed by the host configuration to
// every surface: the factories by name, and the names already warned about.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "host/state_cell.hpp"

namespace vyx::host {

class NativeFactory;

using NativeComponentMap = std::map<std::string, std::shared_ptr<NativeFactory>>;
using WarnedNames = std::set<std::string>;

struct NativeRegistry {
  std::shared_ptr<StateCell<NativeComponentMap>> components =
      std::make_shared<StateCell<NativeComponentMap>>("native components");
  std::shared_ptr<StateCell<WarnedNames>> warned = std::make_shared<StateCell<WarnedNames>>("warned native names");
};

}  // namespace vyx::host
