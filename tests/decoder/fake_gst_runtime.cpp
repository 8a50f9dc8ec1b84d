// Stands in front of the real GStreamer library for loader tests: it reports
// the version in FAKE_GST_VERSION and, with FAKE_GST_INIT_FAILS set, fails
// initialisation with an error object. Every other entry point resolves to
// the real library through this module's dependencies.

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) void gst_version(guint* major, guint* minor, guint* micro, guint* nano) {
  unsigned a = 0, b = 0, c = 0;
  if (const char* text = std::getenv("FAKE_GST_VERSION")) std::sscanf(text, "%u.%u.%u", &a, &b, &c);
  *major = a;
  *minor = b;
  *micro = c;
  *nano = 0;
}

__attribute__((visibility("default"))) gboolean gst_init_check(int*, char***, GError** error) {
  if (!std::getenv("FAKE_GST_INIT_FAILS")) return TRUE;
  g_set_error_literal(error, g_quark_from_static_string("fake"), 1, "refused");
  return FALSE;
}
}
