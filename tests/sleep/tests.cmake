# The watch tests own the logind name on the shared private system bus while
# they run, as the TUN helper's root tests do.
corvanta_gtest(sleep_watch_tests LABEL integration RESOURCE_LOCK system_bus_login_and_polkit
  SOURCES sleep/sleep_watch_test.cpp
  DEPS corvanta_viewer_platform corvanta_platform corvanta_test_support
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/glib_exit.supp")
target_compile_definitions(sleep_watch_tests PRIVATE CORVANTA_TESTS_DIR="${CORVANTA_TESTS_DIR}")
