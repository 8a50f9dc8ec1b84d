# Keyboard and pointer input of the UI host on the test display.
foreach(suite scroll_keys pointer)
  corvanta_gtest(host_input_${suite}_gui_tests LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}_test.cpp
    DEPS vyx_host_widget_harness
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
endforeach()
