/*
 * Resolves the theme through the context, else default-constructs one for the caller.
 */
#include "vyx/components/control_theme.hpp"

#include "vyx/reactive/scope.hpp"

namespace vyx {

ControlTheme control_theme() { return use_context<ControlTheme>().value_or(ControlTheme{}); }

}  // namespace vyx
