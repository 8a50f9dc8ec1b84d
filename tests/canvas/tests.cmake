# Canvas text without a display. Fontconfig and Pango keep process-lifetime
# allocations that are not leaks of ours.
corvanta_gtest(canvas_text_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/canvas_text_test.cpp
  DEPS vyx_host
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
