# The framework's controls on the real host, mounted as the window shell mounts
# its content and driven by the display's pointer and keyboard (xdotool): on
# the second test display, one test at a time, as the unprivileged test user.
corvanta_gtest(vyx_controls_gui_tests LABEL gui INPUT_DISPLAY AS_USER
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_test.cpp
  DEPS vyx_host_widget_harness corvanta_view
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
