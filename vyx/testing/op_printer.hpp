#pragma once
// Op batches as text, one operation a line, for golden snapshots in tests:
// the operations a change sends are compared as a whole, in order.

#include <string>

#include "vyx/protocol/host_op.hpp"

namespace vyx::testing {

std::string print_op(const HostOp& op);
std::string print_batch(const OpBatch& batch);

}  // namespace vyx::testing
