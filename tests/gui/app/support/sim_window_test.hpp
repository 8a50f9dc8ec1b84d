#pragma once
// The fixture of window tests over the real start-up and the stand-in daemon
// program: as the test user only, with xdotool for the real pointer, the
// cairo renderer unless GSK_RENDERER names another, and the stand-in's fault
// script cleared after each test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/base/process_setup.hpp"
#include "tests/gui/app/support/sim_start.hpp"
#include "tests/support/widget_harness.hpp"

namespace corvanta::app::native::testing {

class SimWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) GTEST_SKIP() << "the application refuses to run as root";
    if (!vyx::host::testing::xdotool("version")) GTEST_SKIP() << "xdotool is not installed";
    ignore_sigpipe();
    ::setenv("GTK_A11Y", "none", 0);
    ::setenv("GSK_RENDERER", "cairo", 0);
    ASSERT_TRUE(vyx::host::testing::init_gtk());
    ASSERT_FALSE(sim_.program().empty()) << "CORVANTA_SIM_PROGRAM is not set";
  }
  void TearDown() override { ::unsetenv("CORVANTA_SIM_FAULTS"); }

  SimHome sim_;
};

}  // namespace corvanta::app::native::testing
