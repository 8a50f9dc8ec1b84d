# Views that host native widgets, on the test display: registered components,
# the web view placeholder, and the video view over GTK's GStreamer media
# backend with clips made at run time by GStreamer's own elements.
corvanta_gtest(host_native_views_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_views_test.cpp
  DEPS native_view_fixture
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")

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

corvanta_gtest(host_video_view_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_view_test.cpp
  DEPS native_view_fixture native_view_media_clips
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
target_compile_definitions(host_video_view_gui_tests PRIVATE
  VIDEO_VIEW_PROBE="$<TARGET_FILE:video_view_probe>"
  GST_PLUGIN_DIR="${NATIVE_VIEW_GST_PLUGIN_DIR}")
add_dependencies(host_video_view_gui_tests video_view_probe)
