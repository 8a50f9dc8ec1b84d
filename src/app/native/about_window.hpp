#pragma once
// The About window: logo, name and version, and the hidden switch of the
// viewer's detailed meter (twenty quick clicks on the version line, with a
// caption that counts down the last ten). Hidden, not destroyed, on close.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/config/meter_unlock.hpp"
#include "src/app/native/update_ui.hpp"

namespace corvanta::app::native {

inline constexpr std::string_view kAboutTitle = "About Corvanta";
inline constexpr std::string_view kMeterEnabledCaption = "Detailed meter enabled";
inline constexpr std::string_view kMeterAlreadyEnabledCaption = "Detailed meter already enabled";
inline constexpr std::string_view kMeterPersistFailedPrefix = "corvanta: cannot persist the meter unlock: ";
inline constexpr guint kAboutCaptionMs = 2000;

// The caption after a counted click: the unlock, or the countdown of a run
// of ten or more clicks while still locked; none leaves it as it is.
std::optional<std::string> meter_click_caption(bool unlocked_before, bool unlocks, uint32_t run);

// The version line's click run and the caption's generation, which the
// clearing timeouts compare with theirs. Lives as long as the window.
struct AboutClicks {
  config::MeterClickCounter counter;
  std::shared_ptr<uint64_t> caption_generation = std::make_shared<uint64_t>(0);
  const Clock* clock = &SystemClock::instance();
};

// The unlock the About window counts against: the one start-up installed,
// or one kept in memory only.
const config::MeterUnlock& about_meter_unlock();

// One primary-button release on the version line.
void about_version_clicked(GtkLabel* caption, AboutClicks& clicks);

// Presents the About window, building it the first time.
void about_window(UpdateUi& ui);

}  // namespace corvanta::app::native
