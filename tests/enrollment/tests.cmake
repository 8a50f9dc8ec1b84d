# The invite QR code as librsvg draws it.
pkg_check_modules(ENROLLMENT_TEST_RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
corvanta_gtest(invite_qr_render_tests LABEL integration SOURCES enrollment/invite_qr_render_test.cpp
  DEPS corvanta_app PkgConfig::ENROLLMENT_TEST_RSVG)

# The enrollment commands and the model's enrollment against the stand-in
# daemon. The model refuses nothing as root, but the desktop runs it as a
# user: the end-to-end runs go through the test user once more.
corvanta_gtest(enrollment_sim_tests LABEL integration
  SOURCES enrollment/enrollment_contract_sim_test.cpp enrollment/enroll_mesh_sim_test.cpp
  DEPS corvanta_platform
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>")
add_dependencies(enrollment_sim_tests corvanta-sim)
target_compile_definitions(enrollment_sim_tests PRIVATE CORVANTA_MODEL_INTERNALS)
add_test(NAME integration.enroll_mesh_as_unprivileged_user
  COMMAND ${CORVANTA_TESTS_DIR}/run-as-user $<TARGET_FILE:enrollment_sim_tests> --gtest_filter=EnrollMeshSimTest.*)
set_tests_properties(integration.enroll_mesh_as_unprivileged_user PROPERTIES LABELS integration TIMEOUT 300
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>")
