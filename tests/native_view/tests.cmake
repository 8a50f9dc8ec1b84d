# Views that host native widgets, on the test display: registered components,
# the web view placeholder, and the video view over GTK's GStreamer media
# backend with clips made at run time by GStreamer's own elements.
add_library(native_view_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/native_host_fixture.cpp)
target_compile_options(native_view_fixture PRIVATE ${CORVANTA_WARNINGS})
target_link_libraries(native_view_fixture PUBLIC vyx_host_widget_harness)

corvanta_gtest(host_native_views_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_views_test.cpp
  DEPS native_view_fixture
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
