#pragma once
// A waker makes a suspended task runnable again; it may be called from any
// thread, any number of times, and does nothing once its executor is gone.

#include <functional>

namespace vyx {

using Waker = std::function<void()>;

}  // namespace vyx
