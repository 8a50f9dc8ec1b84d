/*
 * Gives each thread its own accumulators, off and zero at first use.
 */
#include "host/view/paint_timing.hpp"

namespace vyx::host {

PaintTiming& paint_timing() {
  thread_local PaintTiming timing;
  return timing;
}

}  // namespace vyx::host
