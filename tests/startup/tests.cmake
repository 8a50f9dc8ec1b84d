# The program corvanta-linux and what runs before its window, against the
# stand-in daemon program.

# Start-up starts the viewer's logind watch, which GDBus tears down on its own
# time when it fails; the sleep tests' suppression covers what GLib frees late.
set(CORVANTA_STARTUP_LSAN "LSAN_OPTIONS=suppressions=${CORVANTA_TESTS_DIR}/sleep/glib_exit.supp")
corvanta_gtest(startup_platform_sim_tests LABEL integration SOURCES startup/platform_sim_test.cpp
  DEPS corvanta_startup corvanta_test_support
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>" "${CORVANTA_STARTUP_LSAN}")
add_dependencies(startup_platform_sim_tests corvanta-sim)
add_test(NAME integration.startup_platform_as_unprivileged_user
  COMMAND ${CORVANTA_TESTS_DIR}/run-as-user $<TARGET_FILE:startup_platform_sim_tests>)
set_tests_properties(integration.startup_platform_as_unprivileged_user PROPERTIES LABELS integration TIMEOUT 300
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>;${CORVANTA_STARTUP_LSAN}")

# The program itself: command line, listing, failures and a second GUI start.
# The GUI registers its application id on the session bus, so program runs
# that start the GUI take turns.
add_test(NAME integration.corvanta_linux_program
  COMMAND ${CORVANTA_TESTS_DIR}/run-as-user ${CORVANTA_TESTS_DIR}/startup/program_check
    $<TARGET_FILE:corvanta-linux> $<TARGET_FILE:corvanta-sim>)
set_tests_properties(integration.corvanta_linux_program PROPERTIES LABELS integration TIMEOUT 300
  RESOURCE_LOCK corvanta_application_id)
add_test(NAME integration.corvanta_linux_refuses_an_override_as_root
  COMMAND ${CORVANTA_TESTS_DIR}/startup/root_override_check $<TARGET_FILE:corvanta-linux>)
set_tests_properties(integration.corvanta_linux_refuses_an_override_as_root PROPERTIES LABELS integration TIMEOUT 60
  SKIP_RETURN_CODE 77)

# Adding a device across two homes, each with its own workflow and stand-in
# daemon program; the test user runs it, since root may not start a mesh.
corvanta_gtest(invite_two_homes_sim_tests LABEL integration SOURCES startup/invite_two_homes_sim_test.cpp
  DEPS corvanta_startup corvanta_test_support
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>")
add_dependencies(invite_two_homes_sim_tests corvanta-sim)
add_test(NAME integration.invite_two_homes_as_unprivileged_user
  COMMAND ${CORVANTA_TESTS_DIR}/run-as-user $<TARGET_FILE:invite_two_homes_sim_tests>)
set_tests_properties(integration.invite_two_homes_as_unprivileged_user PROPERTIES LABELS integration TIMEOUT 300
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>")
