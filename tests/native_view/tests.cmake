# Views that host native widgets, on the test display: registered components,
# the web view placeholder, and the video view over GTK's GStreamer media
# backend with clips made at run time by GStreamer's own elements.
pkg_check_modules(NATIVE_VIEW_GST REQUIRED gstreamer-1.0)
pkg_get_variable(NATIVE_VIEW_GST_PLUGIN_DIR gstreamer-1.0 pluginsdir)
add_library(native_view_media_clips STATIC ${CMAKE_CURRENT_LIST_DIR}/media_clips.cpp)
corvanta_include_root(${CMAKE_BINARY_DIR}/layers/native_view_media_clips DIRS tests/native_view)
target_include_directories(native_view_media_clips PUBLIC ${CMAKE_BINARY_DIR}/layers/native_view_media_clips)
target_compile_options(native_view_media_clips PRIVATE ${CORVANTA_WARNINGS})
target_link_libraries(native_view_media_clips PUBLIC PkgConfig::GIO)

add_executable(video_view_probe ${CMAKE_CURRENT_LIST_DIR}/video_view_probe.cpp)
target_compile_options(video_view_probe PRIVATE ${CORVANTA_WARNINGS})
target_link_libraries(video_view_probe PRIVATE native_view_fixture)

# The video view's tests (in host_gui_tests) start the probe and load
# GStreamer's own plug-ins.
target_compile_definitions(host_gui_tests PRIVATE
  VIDEO_VIEW_PROBE="$<TARGET_FILE:video_view_probe>"
  GST_PLUGIN_DIR="${NATIVE_VIEW_GST_PLUGIN_DIR}")
add_dependencies(host_gui_tests video_view_probe)
