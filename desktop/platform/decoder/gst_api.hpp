/*
 * Lets the decoder drive GStreamer through function pointers instead of linked symbols. The
 * pointers start out null and the decoder calls them without checking, so a table has to be filled
 * before it is handed out. Macros that only touch struct fields, such as GST_BUFFER_PTS, need no
 * entry.
 */
#pragma once
// The table of GStreamer entry points the decoder calls through. Only the
// headers' types are used: the functions themselves come from dlsym.

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <array>

namespace corvanta::viewer {

struct GstApi {
  // gstreamer, app, video, glib; never closed once the table exists.
  std::array<void*, 4> libraries{};

  gboolean (*init_check)(int* argc, char*** argv, GError** error) = nullptr;
  void (*error_free)(GError* error) = nullptr;
  GstElement* (*element_factory_make)(const gchar* factory, const gchar* name) = nullptr;
  GstElement* (*parse_launch)(const gchar* description, GError** error) = nullptr;
  // Returns a new reference that the caller has to release with object_unref.
  GstElement* (*bin_get_by_name)(GstBin* bin, const gchar* name) = nullptr;
  GstStateChangeReturn (*element_set_state)(GstElement* element, GstState state) = nullptr;
  void (*object_unref)(gpointer object) = nullptr;
  void (*mini_object_unref)(GstMiniObject* object) = nullptr;
  GstBuffer* (*buffer_new_allocate)(GstAllocator* allocator, gsize size, GstAllocationParams* params) = nullptr;
  // Returns the bytes really copied, which is fewer than asked when the buffer is too small, so
  // callers compare the result with the size.
  gsize (*buffer_fill)(GstBuffer* buffer, gsize offset, gconstpointer src, gsize size) = nullptr;
  gsize (*buffer_extract)(GstBuffer* buffer, gsize offset, gpointer dest, gsize size) = nullptr;
  gsize (*buffer_get_size)(GstBuffer* buffer) = nullptr;
  GstFlowReturn (*app_src_push_buffer)(GstAppSrc* source, GstBuffer* buffer) = nullptr;
  // Returns null when no sample arrives within the timeout; a timeout of 0 makes it a plain poll.
  GstSample* (*app_sink_try_pull_sample)(GstAppSink* sink, GstClockTime timeout) = nullptr;
  // The buffer is borrowed from the sample and must not be used after sample_unref.
  GstBuffer* (*sample_get_buffer)(GstSample* sample) = nullptr;
  GstCaps* (*sample_get_caps)(GstSample* sample) = nullptr;
  void (*sample_unref)(GstSample* sample) = nullptr;
  GstVideoInfo* (*video_info_new)() = nullptr;
  gboolean (*video_info_from_caps)(GstVideoInfo* info, const GstCaps* caps) = nullptr;
  void (*video_info_free)(GstVideoInfo* info) = nullptr;
  GstBus* (*element_get_bus)(GstElement* element) = nullptr;
  // Also discards messages of other types that it passes on the way to a match.
  GstMessage* (*bus_pop_filtered)(GstBus* bus, GstMessageType types) = nullptr;
  GstVideoMeta* (*buffer_get_video_meta)(GstBuffer* buffer) = nullptr;
  gsize (*buffer_get_sizes)(GstBuffer* buffer, gsize* offset, gsize* max_size) = nullptr;
  GstStructure* (*caps_get_structure)(const GstCaps* caps, guint index) = nullptr;
  const gchar* (*structure_get_string)(const GstStructure* structure, const gchar* field) = nullptr;
};

}  // namespace corvanta::viewer
