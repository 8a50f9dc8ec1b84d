#pragma once
// Playback of an image view's animation on the GTK thread: the frame that is
// due, and one one-shot timer armed for the next change.

#include <cstdint>
#include <memory>

#include "host/image/image_types.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _VyxView VyxView;

namespace vyx::host {

inline constexpr int64_t kCatchUpLimitUs = 1000000;

struct AnimationState {
  bool deadline_set = false;
  int64_t deadline = 0;  // monotonic microseconds
  std::size_t frame_index = 0;
  uint32_t iteration = 0;
  std::shared_ptr<const AnimationFrames> frames;
  uint64_t timer_generation = 0;
  unsigned timer_source = 0;  // 0 when none is armed
};

// Monotonic microseconds; tests replace it (null restores g_get_monotonic_time).
using MonotonicClock = int64_t (*)();
void set_animation_clock(MonotonicClock clock);
int64_t animation_now();

// Moves to the frame that is due and arms the timer for the next change;
// true when the shown frame changed.
bool advance_animation_frame(AnimationState& state, GtkWidget* widget);

// Removes an armed timer.
void stop_animation_timer(AnimationState& state);

// The view's "map" and "unmap" handlers, once per view.
void connect_animation_map_handlers(VyxView* view);

}  // namespace vyx::host
