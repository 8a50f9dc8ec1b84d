#pragma once
// Loading the update provider, with a damaged preferences file moved aside so
// the user is simply asked again instead of losing updates at every start.

#include <filesystem>
#include <memory>

#include "core/base/clock.hpp"
#include "core/base/expected.hpp"
#include "src/update/update_provider.hpp"

namespace corvanta::update {

Expected<std::unique_ptr<UpdateProvider>, ProviderError> recover_update_preferences(
    const std::filesystem::path& store, Clock& clock = SystemClock::instance());

}  // namespace corvanta::update
