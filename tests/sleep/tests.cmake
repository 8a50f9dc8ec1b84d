corvanta_gtest(sleep_watch_tests LABEL integration SOURCES sleep/sleep_watch_test.cpp
  DEPS corvanta_viewer_platform corvanta_platform corvanta_test_support)
target_compile_definitions(sleep_watch_tests PRIVATE CORVANTA_TESTS_DIR="${CORVANTA_TESTS_DIR}")
