#pragma once
// Applies one host operation of a batch to a surface's views.

#include <memory>

#include "host/view/view_registry.hpp"
#include "vyx/protocol/host_op.hpp"

namespace vyx::host {

class Surface;

void apply_host_op(ApplierState& state, const std::shared_ptr<Surface>& surface, const vyx::HostOp& op);

}  // namespace vyx::host
