#pragma once
// Engine settings that an application hands through its host to the engine
// start unchanged; the host never reads them.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vyx/protocol/value.hpp"

namespace vyx {

// A keyed table shared between the application and its engines.
struct SharedTable {
  std::mutex mutex;
  std::map<std::string, Value> entries;
};

namespace engine_choice {
struct Default { friend bool operator==(Default, Default) = default; };
struct Named {
  std::string name;
  friend bool operator==(const Named&, const Named&) = default;
};
struct Off { friend bool operator==(Off, Off) = default; };
}  // namespace engine_choice
using EngineChoice = std::variant<engine_choice::Default, engine_choice::Named, engine_choice::Off>;

struct EngineValues {
  std::optional<Value> option;
  EngineChoice choice;
  std::array<uint64_t, 8> limits{268435456, 4194304, 8000000, 1000000, 200000, 10, 0, 2};
  uint32_t extra = 0;
  std::shared_ptr<SharedTable> table = std::make_shared<SharedTable>();
  std::shared_ptr<void> object;
  uint8_t last = 0;
};

// A component library the engine registers before the application's root.
struct ComponentLibrary {
  std::string name;
  friend bool operator==(const ComponentLibrary&, const ComponentLibrary&) = default;
};

// The framework's own list: its base components only.
inline std::vector<ComponentLibrary> default_component_libraries() { return {ComponentLibrary{"vyx-components"}}; }

}  // namespace vyx
