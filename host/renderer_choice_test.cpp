/*
 * Runs the software check over a table of GL_RENDERER strings: bare rasterizer names, names nested
 * inside another driver's string, hardware drivers, and the empty string.
 */
#include "host/renderer_choice.hpp"

#include <gtest/gtest.h>

namespace vyx::host {
namespace {

TEST(RendererChoice, SoftwareGlRenderersAreKnownByTheirNames) {
  struct Case {
    const char* gl_renderer;
    bool software;
  };
  // A hardware string may mention LLVM too, so only the rasterizer's own name may decide the
  // answer.
  for (const Case& c : {
           Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
           Case{"softpipe", true},
           Case{"Software Rasterizer", true},
           Case{"Mesa DRI swrast", true},
           Case{"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
           Case{"D3D12 (Microsoft Basic Render Driver)", true},
           Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
           Case{"AMD Radeon RX 6600 (navy_flounder, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
           Case{"virgl (NVIDIA GeForce RTX 3060)", false},
           Case{"", false},
       }) {
    EXPECT_EQ(gl_renders_in_software(c.gl_renderer), c.software) << c.gl_renderer;
  }
}

}  // namespace
}  // namespace vyx::host
