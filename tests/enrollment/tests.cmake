# The invite QR code as librsvg draws it.
pkg_check_modules(ENROLLMENT_TEST_RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
corvanta_gtest(invite_qr_render_tests LABEL integration SOURCES enrollment/invite_qr_render_test.cpp
  DEPS corvanta_app PkgConfig::ENROLLMENT_TEST_RSVG)

corvanta_gtest(enrollment_sim_tests LABEL integration SOURCES enrollment/enrollment_contract_sim_test.cpp
  DEPS corvanta_platform
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>")
add_dependencies(enrollment_sim_tests corvanta-sim)
