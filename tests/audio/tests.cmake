# Remote sound end to end: a clip recorded by the stand-in daemon played by a
# worker through the real libopus and libasound (the file plugin over the
# null device, set up in a temporary HOME), and the engine's audio table
# routing a recorded clip into real workers.
corvanta_gtest(audio_sim_tests LABEL integration
  SOURCES audio/audio_playback_sim_test.cpp audio/audio_table_sim_test.cpp
  DEPS corvanta_viewer_audio corvanta_viewer_platform)
target_compile_definitions(audio_sim_tests PRIVATE CORVANTA_SIM="$<TARGET_FILE:corvanta-sim>")
add_dependencies(audio_sim_tests corvanta-sim)
