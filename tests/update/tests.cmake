# The updater against the system's package tools and a local HTTPS server:
# packages built by the tools and the tree's own packages, the transport, and
# check, download and installation against loopback HTTPS and the package
# managers' stand-ins, each test on a private bus of its own.
corvanta_gtest(update_integration_tests LABEL integration
  SOURCES update/built_package_test.cpp update/packaged_tree_test.cpp update/transport_test.cpp
          update/updater_test.cpp
  DEPS corvanta_update_rig corvanta_test_support OpenSSL::Crypto)
# Programs as the packages ship them: hardened and optimised, which fortified
# calls need (a hardened debug build has none).
if(CORVANTA_HARDENING AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(builds_shipped_programs ON)
else()
  set(builds_shipped_programs OFF)
endif()
target_compile_definitions(update_integration_tests PRIVATE CORVANTA_TESTS_DIR="${CORVANTA_TESTS_DIR}"
  CORVANTA_BUILD_DIR="${CMAKE_BINARY_DIR}" CORVANTA_CPACK="${CMAKE_CPACK_COMMAND}"
  CORVANTA_HARDENED=$<BOOL:${builds_shipped_programs}> CORVANTA_TREE_VERSION="${CORVANTA_TREE_VERSION}"
  CORVANTA_LINUX_PROGRAM="$<TARGET_FILE:corvanta-linux>" CORVANTA_TUN_HELPER_PROGRAM="$<TARGET_FILE:corvanta-tun-helper>")
# The packaged-tree tests pack this build's programs, icons and documents with
# cpack; a hardened build's run also checks the programs' hardening.
add_dependencies(update_integration_tests corvanta-linux corvanta-tun-helper corvanta-package-data)
# Any other build (the sanitizer build make check runs) checks the release
# preset beside it: its TUN helper built and checked whole, and the flags of
# every compile and link of both programs (see hardening_check). About 40
# CPU-seconds with an empty compiler cache, a few seconds once built.
if(NOT builds_shipped_programs)
  add_test(NAME integration.release_programs_are_hardened
    COMMAND ${CORVANTA_TESTS_DIR}/update/hardening_check release ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/hardened-release)
  set_tests_properties(integration.release_programs_are_hardened PROPERTIES LABELS integration TIMEOUT 600
    PROCESSORS 2)
endif()
corvanta_gtest(update_faulty_tool_root_tests LABEL root
  SOURCES update/faulty_tool_root_test.cpp
  DEPS corvanta_update_rig OpenSSL::Crypto)

# The application runs as a desktop user: the store's ownership rules and the
# package tools reading our descriptors through /proc, once more without root.
add_test(NAME integration.update_store_and_inspection_as_unprivileged_user
  COMMAND ${CORVANTA_TESTS_DIR}/run-as-user sh -c "$0 && $1 --gtest_filter=BuiltPackage.*"
    $<TARGET_FILE:corvanta_update_platform_tests> $<TARGET_FILE:update_integration_tests>)
set_tests_properties(integration.update_store_and_inspection_as_unprivileged_user PROPERTIES
  LABELS integration TIMEOUT 300)

# The update demo for testers (scripts/update-demo, see the README): the
# application against a feed, a key and stand-ins made at its start. Built
# beside the tests and never installed.
add_executable(corvanta-update-demo ${CMAKE_CURRENT_LIST_DIR}/update_demo_main.cpp)
target_compile_options(corvanta-update-demo PRIVATE ${CORVANTA_WARNINGS})
target_link_libraries(corvanta-update-demo PRIVATE corvanta_native corvanta_update_rig)
