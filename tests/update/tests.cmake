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

# The application runs as a desktop user: the store's ownership rules and the
# package tools reading our descriptors through /proc, once more without root.
add_test(NAME integration.update_store_and_inspection_as_unprivileged_user
  COMMAND ${CORVANTA_TESTS_DIR}/run-as-user sh -c "$0 && $1"
    $<TARGET_FILE:corvanta_update_platform_tests> $<TARGET_FILE:update_package_tools_tests>)
set_tests_properties(integration.update_store_and_inspection_as_unprivileged_user PROPERTIES
  LABELS integration TIMEOUT 300)
