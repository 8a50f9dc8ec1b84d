# The updater against the system's package tools and a local HTTPS server.
corvanta_gtest(update_package_tools_tests LABEL integration
  SOURCES update/built_package_test.cpp
  DEPS corvanta_update_platform corvanta_update_testing OpenSSL::Crypto)
corvanta_gtest(update_faulty_tool_root_tests LABEL root
  SOURCES update/faulty_tool_root_test.cpp
  DEPS corvanta_update_platform corvanta_update_testing OpenSSL::Crypto)
corvanta_gtest(update_transport_tests LABEL integration
  SOURCES update/transport_test.cpp
  DEPS corvanta_update_platform corvanta_update_testing)
target_compile_definitions(update_transport_tests PRIVATE CORVANTA_TESTS_DIR="${CORVANTA_TESTS_DIR}")
