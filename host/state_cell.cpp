/*
 * Reports which kind of borrow clashed on which state cell, then aborts, so the borrow that asked
 * is never handed out.
 */
#include "host/state_cell.hpp"

#include <cstdio>
#include <cstdlib>

namespace vyx::host {

void abort_overlapping_borrow(const char* cell, bool exclusive_requested) {
  std::fprintf(stderr, "vyx host: broken invariant: %s borrow of %s while it is %s\n",
               exclusive_requested ? "exclusive" : "shared", cell,
               exclusive_requested ? "borrowed" : "exclusively borrowed");
  std::abort();
}

}  // namespace vyx::host
