#pragma once
// IoError lives with the other error helpers; this name stays for its includers.

#include "core/base/error.hpp"
