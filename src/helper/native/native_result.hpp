#pragma once
// Results of the helper's kernel-facing code: values or a helper error.

#include "core/base/error.hpp"
#include "core/base/expected.hpp"
#include "src/helper/protocol/helper_error.hpp"

namespace corvanta::helper::native {

using protocol::HelperError;
using protocol::HelperErrorKind;

template <typename T>
using NativeResult = Expected<T, HelperError>;

inline std::unexpected<HelperError> native_fail(HelperError error) { return std::unexpected(error); }

}  // namespace corvanta::helper::native
