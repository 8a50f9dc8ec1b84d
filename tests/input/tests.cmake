# Keyboard and pointer input of the UI host on the test display.
# The pointer tests move the real pointer (xdotool), so they run alone: another
# test's window under the pointer would take their events.
foreach(suite scroll_keys scroll_drag pointer)
  if(suite STREQUAL "pointer")
    set(serial SERIAL)
  else()
    set(serial "")
  endif()
  corvanta_gtest(host_input_${suite}_gui_tests LABEL gui ${serial}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}_test.cpp
    DEPS vyx_host_widget_harness
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
endforeach()

# Inline spans of laid-out text under the pointer.
corvanta_gtest(host_input_span_gui_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/span_test.cpp
  DEPS vyx_host_widget_harness host_text_fixture
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
