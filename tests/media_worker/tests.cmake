# The media worker over real GStreamer, fed with clips the stand-in daemon
# records, as the engine forwards them.
corvanta_gtest(media_worker_gst_tests LABEL integration
  SOURCES media_worker/media_worker_gst_test.cpp
  DEPS decoder_clip_fixture corvanta_viewer_platform
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>" "G_SLICE=always-malloc")
add_dependencies(media_worker_gst_tests corvanta-sim)
