# The viewer's pictures and frame presenter on the test display, drawn by the
# cairo renderer.
corvanta_gtest(viewer_picture_gui_tests LABEL gui
  SOURCES viewer_gui/viewer_picture_test.cpp viewer_gui/frame_presenter_test.cpp viewer_gui/frame_tick_test.cpp
  DEPS vyx_host_widget_harness corvanta_viewer_platform
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
