#pragma once
// Which renderer the host's windows draw with. GTK draws with GL wherever GL
// works, also where GL itself runs in software on the CPU (Mesa's llvmpipe on
// a machine without a GPU: virtual machines, remote sessions); there cairo
// draws the same windows at a fraction of the cost. Decided once, before the
// first window is realized; GSK_RENDERER, when set, decides instead.

#include <string>
#include <string_view>

typedef struct _GdkDisplay GdkDisplay;

namespace vyx::host {

struct RendererChoice {
  std::string renderer;  // "cairo", "gl", or what GSK_RENDERER names
  std::string reason;    // for the debug log
};

// Whether a GL_RENDERER string names a renderer that draws on the CPU.
bool gl_renders_in_software(std::string_view gl_renderer);

// Picks the renderer for `display`'s windows and logs it on the renderer
// domain: cairo where GL is missing or drawn in software, GTK's GL otherwise.
RendererChoice choose_renderer(GdkDisplay* display);

}  // namespace vyx::host
