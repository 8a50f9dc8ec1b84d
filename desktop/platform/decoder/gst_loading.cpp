/*
 * Opens four shared libraries, fills one table of function pointers from them and finds out which
 * H.264 and H.265 elements can be created. gstreamer_availability makes the single load attempt
 * through load_gstreamer and keeps its outcome, which gstreamer_for_decoder and
 * probe_decoder_support then read. The order matters: the version is checked first, the table is
 * resolved next, and initialisation is called through that table. Element probes come last,
 * because they create real elements and so need an initialised GStreamer.
 */
#include "desktop/platform/decoder/gst_loading.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <initializer_list>

#include "desktop/platform/decoder/gst_api.hpp"
#include "desktop/platform/decoder/gst_handles.hpp"

namespace corvanta::viewer {

std::string_view codec_text(VideoCodec codec) { return codec == VideoCodec::H264 ? "h264" : "h265"; }

namespace {

// The values index the handle array, so they must keep the order in which load_gstreamer lists the
// names.
enum Library : size_t { kGstreamer = 0, kApp = 1, kVideo = 2, kGlib = 3 };

// Skips null handles, so it also serves a load that stopped halfway: after a failure at index 2 it
// closes 1, then 0. Nulling each slot turns a second call into a no-op.
void close_libraries(std::array<void*, 4>& handles) {
  // The test runs before the decrement takes effect in the body, so the unsigned index visits 3,
  // 2, 1, 0 and the loop ends without using a wrapped value.
  for (size_t i = handles.size(); i-- > 0;) {
    if (handles[i]) dlclose(handles[i]);
    handles[i] = nullptr;
  }
}

// Leaves the slot untouched when the symbol is missing. The cast accepts whatever function type
// the slot has, so a signature that differs from the library's still compiles; check both when
// adding an entry.
template <typename Fn>
bool resolve(const std::array<void*, 4>& handles, Library library, const char* symbol, Fn& slot) {
  void* found = dlsym(handles[library], symbol);
  if (!found) return false;
  slot = reinterpret_cast<Fn>(found);
  return true;
}

// Stops at the first missing symbol and leaves the later slots unfilled, so a table is usable only
// when this returns true; load_gstreamer drops it otherwise.
bool resolve_table(GstApi& api) {
  const auto& h = api.libraries;
  return resolve(h, kGstreamer, "gst_init_check", api.init_check) &&
         resolve(h, kGlib, "g_error_free", api.error_free) &&
         resolve(h, kGstreamer, "gst_element_factory_make", api.element_factory_make) &&
         resolve(h, kGstreamer, "gst_parse_launch", api.parse_launch) &&
         resolve(h, kGstreamer, "gst_bin_get_by_name", api.bin_get_by_name) &&
         resolve(h, kGstreamer, "gst_element_set_state", api.element_set_state) &&
         resolve(h, kGstreamer, "gst_object_unref", api.object_unref) &&
         resolve(h, kGstreamer, "gst_mini_object_unref", api.mini_object_unref) &&
         resolve(h, kGstreamer, "gst_buffer_new_allocate", api.buffer_new_allocate) &&
         resolve(h, kGstreamer, "gst_buffer_fill", api.buffer_fill) &&
         resolve(h, kGstreamer, "gst_buffer_extract", api.buffer_extract) &&
         resolve(h, kGstreamer, "gst_buffer_get_size", api.buffer_get_size) &&
         resolve(h, kApp, "gst_app_src_push_buffer", api.app_src_push_buffer) &&
         resolve(h, kApp, "gst_app_sink_try_pull_sample", api.app_sink_try_pull_sample) &&
         resolve(h, kGstreamer, "gst_sample_get_buffer", api.sample_get_buffer) &&
         resolve(h, kGstreamer, "gst_sample_get_caps", api.sample_get_caps) &&
         resolve(h, kGstreamer, "gst_sample_unref", api.sample_unref) &&
         resolve(h, kVideo, "gst_video_info_new", api.video_info_new) &&
         resolve(h, kVideo, "gst_video_info_from_caps", api.video_info_from_caps) &&
         resolve(h, kVideo, "gst_video_info_free", api.video_info_free) &&
         resolve(h, kGstreamer, "gst_element_get_bus", api.element_get_bus) &&
         resolve(h, kGstreamer, "gst_bus_pop_filtered", api.bus_pop_filtered) &&
         resolve(h, kVideo, "gst_buffer_get_video_meta", api.buffer_get_video_meta) &&
         resolve(h, kGstreamer, "gst_buffer_get_sizes", api.buffer_get_sizes) &&
         resolve(h, kGstreamer, "gst_caps_get_structure", api.caps_get_structure) &&
         resolve(h, kGstreamer, "gst_structure_get_string", api.structure_get_string);
}

// Looks gst_version up on its own, ahead of the table, so that a library of the wrong version is
// turned away before its other symbols are asked for.
bool version_supported(void* gstreamer) {
  using VersionFn = void (*)(guint*, guint*, guint*, guint*);
  auto version = reinterpret_cast<VersionFn>(dlsym(gstreamer, "gst_version"));
  if (!version) return false;
  guint major = 0, minor = 0, micro = 0, nano = 0;
  version(&major, &minor, &micro, &nano);
  // 1.20 and 1.24 pass, 1.18 does not, and 2.0 fails too because the major version must match
  // exactly.
  return major == 1 && minor >= 20;
}

// Creates an element and drops it again at once. The factory returns null when it cannot make one,
// so presence here means that an instance could really be built.
bool element_present(const GstApi& api, const char* name) {
  return own_object(api, api.element_factory_make(name, nullptr)) != nullptr;
}

// Stops at the first missing element, as each probe costs a plug-in lookup.
bool all_present(const GstApi& api, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (!element_present(api, name)) return false;
  return true;
}

}  // namespace

GstAvailability load_gstreamer(const GstLibraryNames& names) {
  std::array<void*, 4> handles{};
  const std::array<const char*, 4> order{names.gstreamer, names.app, names.video, names.glib};
  for (size_t i = 0; i < order.size(); ++i) {
    // RTLD_NOW binds the library's symbols during the open, so an unmet dependency fails here and
    // not at some later call.
    handles[i] = dlopen(order[i], RTLD_NOW);
    if (!handles[i]) {
      close_libraries(handles);
      return {};
    }
  }
  if (!version_supported(handles[kGstreamer])) {
    close_libraries(handles);
    return {};
  }
  auto api = std::make_shared<GstApi>();
  // resolve_table reads the handles from the table, and from here on the table's copy is the one
  // to close.
  api->libraries = handles;
  if (!resolve_table(*api)) {
    close_libraries(api->libraries);
    return {};
  }
  GError* error = nullptr;
  const bool initialised = api->init_check(nullptr, nullptr, &error);
  // g_error_free is reached through the table like the rest, which is why the table has to be
  // complete before initialisation is tried.
  if (error) api->error_free(error);
  return GstAvailability{initialised ? GstAvailability::State::Ready : GstAvailability::State::InitFailed,
                         std::move(api)};
}

// The outcome is cached even when it is a failure, so a GStreamer installed later is noticed only
// by a new process.
const GstAvailability& gstreamer_availability() {
  // Never destroyed: GStreamer stays loaded until the process ends.
  static const GstAvailability* const availability = new GstAvailability(load_gstreamer(GstLibraryNames{}));
  return *availability;
}

// InitFailed carries a table as well, so the state decides here and not whether the pointer is
// set.
Expected<std::shared_ptr<const GstApi>, DecoderError> gstreamer_for_decoder() {
  const auto& availability = gstreamer_availability();
  if (availability.state != GstAvailability::State::Ready) return std::unexpected(DecoderError::Unsupported);
  return availability.api;
}

DecoderSupport probe_decoder_support() {
  const auto& availability = gstreamer_availability();
  if (availability.state != GstAvailability::State::Ready) return {};
  const GstApi& api = *availability.api;
  const bool base = all_present(api, {"appsrc", "appsink", "videoconvert"});
  DecoderSupport support;
  // Either decoder is enough, but both need h264parse. These combinations mirror
  // choose_decoder_chain; change them together, or a codec may be reported for which no chain can
  // be chosen.
  support.h264 = base && (all_present(api, {"h264parse", "avdec_h264"}) ||
                          all_present(api, {"h264parse", "openh264dec"}));
  support.h265 = all_present(api, {"appsrc", "appsink", "videoconvert", "h265parse", "avdec_h265"});
  return support;
}

// The returned view refers to a string literal, so it stays valid without an owner. A codec other
// than H264 takes the H.265 branch.
std::optional<std::string_view> choose_decoder_chain(const GstApi& api, VideoCodec codec) {
  if (!all_present(api, {"appsrc", "appsink", "videoconvert"})) return std::nullopt;
  if (codec == VideoCodec::H264) {
    // The order is a preference: openh264dec is tried only when this pair is incomplete. Frame
    // threading in libav holds pictures back, and a single thread avoids that delay.
    if (all_present(api, {"h264parse", "avdec_h264"})) return "h264parse ! avdec_h264 max-threads=1";
    if (all_present(api, {"h264parse", "openh264dec"})) return "h264parse ! openh264dec";
    return std::nullopt;
  }
  if (all_present(api, {"h265parse", "avdec_h265"})) return "h265parse ! avdec_h265 max-threads=1";
  return std::nullopt;
}

}  // namespace corvanta::viewer
