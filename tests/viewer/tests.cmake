corvanta_gtest(desktop_sim_tests LABEL integration SOURCES viewer/desktop_sim_test.cpp
  DEPS corvanta_viewer corvanta_platform corvanta_test_support
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>")
add_dependencies(desktop_sim_tests corvanta-sim)

corvanta_gtest(owner_sim_tests LABEL integration SOURCES viewer/owner_sim_test.cpp
  DEPS corvanta_viewer corvanta_platform corvanta_test_support
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>")
add_dependencies(owner_sim_tests corvanta-sim)

corvanta_gtest(host_stream_sim_tests LABEL integration SOURCES viewer/host_stream_sim_test.cpp
  DEPS corvanta_viewer corvanta_platform corvanta_test_support
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>")
add_dependencies(host_stream_sim_tests corvanta-sim)
