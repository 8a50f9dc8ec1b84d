/*
 * Ties each kind of GStreamer reference to a unique_ptr whose deleter makes the matching release
 * call. The deleters hold a plain pointer to the GstApi table, so the table must outlive the
 * handles.
 */
#pragma once
// Owning handles for GStreamer references: each is released exactly once,
// through the loaded table, when its handle goes away.

#include <memory>

#include "desktop/platform/decoder/gst_api.hpp"

namespace corvanta::viewer {

struct GstObjectUnref {
  const GstApi* api = nullptr;
  void operator()(void* object) const { api->object_unref(object); }
};
template <typename T>
using GstObjectRef = std::unique_ptr<T, GstObjectUnref>;

// For buffers and messages, which are mini objects and not GObjects, so object_unref must not be
// used on them.
struct GstMiniObjectUnref {
  const GstApi* api = nullptr;
  void operator()(void* object) const { api->mini_object_unref(static_cast<GstMiniObject*>(object)); }
};
template <typename T>
using GstMiniObjectRef = std::unique_ptr<T, GstMiniObjectUnref>;

struct GstSampleUnref {
  const GstApi* api = nullptr;
  void operator()(GstSample* sample) const { api->sample_unref(sample); }
};
using GstSampleRef = std::unique_ptr<GstSample, GstSampleUnref>;

struct GstVideoInfoFree {
  const GstApi* api = nullptr;
  void operator()(GstVideoInfo* info) const { api->video_info_free(info); }
};
using GstVideoInfoRef = std::unique_ptr<GstVideoInfo, GstVideoInfoFree>;

// Takes over a reference the caller already owns and adds none; a null object gives an empty
// handle.
template <typename T>
GstObjectRef<T> own_object(const GstApi& api, T* object) {
  return GstObjectRef<T>(object, GstObjectUnref{&api});
}

}  // namespace corvanta::viewer
