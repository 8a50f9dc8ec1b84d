#include "host/renderer_choice.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <array>

#include "common/glib/glib_ptr.hpp"
#include "host/log.hpp"

namespace vyx::host {

namespace {

// GTK takes a display's renderer from this key before GSK_RENDERER and its
// own probing; unlike the environment, it is safe to set once threads run.
constexpr const char* kDisplayRendererKey = "gsk-renderer";

// The GL_RENDERER of the driver behind a fresh context of `display`, or
// empty when GL cannot be used there (`why` then says so).
std::string gl_renderer_of(GdkDisplay* display, std::string& why) {
  GError* raw_error = nullptr;
  corvanta::glib::ObjectPtr<GdkGLContext> context(gdk_display_create_gl_context(display, &raw_error));
  if (context && !gdk_gl_context_realize(context.get(), &raw_error)) context.reset();
  const corvanta::glib::ErrorPtr error(raw_error);
  if (!context) {
    why = error ? error->message : "no GL context";
    return {};
  }
  gdk_gl_context_make_current(context.get());
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::string renderer = name ? name : "";
  gdk_gl_context_clear_current();
  if (renderer.empty()) why = "GL names no renderer";
  return renderer;
}

}  // namespace

bool gl_renders_in_software(std::string_view gl_renderer) {
  // Mesa's software rasterizers (also under zink), and the rasterizer
  // Windows offers in virtual machines without a GPU.
  constexpr std::array<std::string_view, 5> kSoftware{"llvmpipe", "softpipe", "swrast", "Software Rasterizer",
                                                      "Basic Render Driver"};
  for (std::string_view name : kSoftware) {
    if (gl_renderer.find(name) != std::string_view::npos) return true;
  }
  return false;
}

RendererChoice choose_renderer(GdkDisplay* display) {
  RendererChoice choice;
  if (const char* asked = g_getenv("GSK_RENDERER"); asked && *asked) {
    choice = {asked, "GSK_RENDERER"};
  } else if (!display) {
    choice = {"gl", "no display to ask"};
  } else {
    std::string why;
    const std::string gl = gl_renderer_of(display, why);
    if (gl.empty()) {
      choice = {"cairo", why};
    } else if (gl_renders_in_software(gl)) {
      choice = {"cairo", "GL draws in software: " + gl};
    } else {
      choice = {"gl", "GL: " + gl};
    }
    if (choice.renderer == "cairo") {
      g_object_set_data_full(G_OBJECT(display), kDisplayRendererKey, g_strdup("cairo"), g_free);
    }
  }
  log::write_debug(log::kRenderer, "renderer: " + choice.renderer + " (" + choice.reason + ")");
  return choice;
}

}  // namespace vyx::host
