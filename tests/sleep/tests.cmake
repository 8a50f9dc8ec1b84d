# The watch tests' logind stand-in runs on a system bus of each test's own.
corvanta_gtest(sleep_watch_tests LABEL integration
  SOURCES sleep/sleep_watch_test.cpp
  DEPS corvanta_viewer_platform corvanta_platform corvanta_test_support
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/glib_exit.supp")
target_compile_definitions(sleep_watch_tests PRIVATE CORVANTA_TESTS_DIR="${CORVANTA_TESTS_DIR}")
