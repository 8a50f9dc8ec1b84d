# Fonts, text layout and positioning without a display (text drawing and
# selectable text views are in host_input_gui_tests). Fontconfig and Pango
# keep process-lifetime allocations that are not leaks of ours.
corvanta_gtest(text_layout_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fonts_test.cpp ${CMAKE_CURRENT_LIST_DIR}/text_layout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/positioned_text_test.cpp
  DEPS host_text_fixture
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
