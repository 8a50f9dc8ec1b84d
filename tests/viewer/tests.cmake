# The remote desktop session engine against the stand-in daemon: the
# transport, the viewer owner and the host streams.
corvanta_gtest(viewer_daemon_sim_tests LABEL integration
  SOURCES viewer/desktop_sim_test.cpp viewer/owner_sim_test.cpp viewer/host_stream_sim_test.cpp
  DEPS corvanta_viewer corvanta_platform corvanta_test_support
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>")
add_dependencies(viewer_daemon_sim_tests corvanta-sim)
