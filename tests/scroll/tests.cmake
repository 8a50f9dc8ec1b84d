# Scroll containers on the test display: motion driven tick by tick, and
# targeting, focus reveal and sticky children with real widgets.
foreach(suite scroll_motion scroll_targeting)
  corvanta_gtest(host_${suite}_gui_tests LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}_test.cpp
    DEPS vyx_host_widget_harness
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
endforeach()
