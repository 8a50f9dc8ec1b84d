# The video decoder over real GStreamer, fed with clips the stand-in daemon
# records. The tests link GStreamer only to post bus messages; the decoder
# itself opens it at run time.
pkg_get_variable(DECODER_TEST_GST_PLUGIN_DIR gstreamer-1.0 pluginsdir)

# Stands in front of libgstreamer to report other versions and a failed init.
add_library(fake_gst_runtime MODULE ${CORVANTA_TESTS_DIR}/decoder/fake_gst_runtime.cpp)
target_link_libraries(fake_gst_runtime PRIVATE PkgConfig::DECODER_TEST_GST)
# It calls nothing of libgstreamer itself, yet must pull it in for the entry
# points it does not replace; the compiler links --as-needed outside sanitizer
# builds, which would drop it.
target_link_options(fake_gst_runtime PRIVATE "LINKER:--no-as-needed")

add_executable(decoder_no_libav_probe ${CORVANTA_TESTS_DIR}/decoder/no_libav_probe.cpp)
target_compile_options(decoder_no_libav_probe PRIVATE ${CORVANTA_WARNINGS})
target_link_libraries(decoder_no_libav_probe PRIVATE decoder_clip_fixture)

corvanta_gtest(decoder_gst_tests LABEL integration
  SOURCES decoder/gst_loading_test.cpp decoder/gst_decoder_test.cpp decoder/decoded_sample_test.cpp
  DEPS decoder_clip_fixture PkgConfig::DECODER_TEST_GST
  # Plain malloc under GLib's slices, so a GStreamer object left unreleased
  # shows up in the leak check.
  ENVIRONMENT "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>" "G_SLICE=always-malloc")
target_compile_definitions(decoder_gst_tests PRIVATE
  FAKE_GST_RUNTIME="$<TARGET_FILE:fake_gst_runtime>"
  NO_LIBAV_PROBE="$<TARGET_FILE:decoder_no_libav_probe>"
  GST_PLUGIN_DIR="${DECODER_TEST_GST_PLUGIN_DIR}")
add_dependencies(decoder_gst_tests corvanta-sim fake_gst_runtime decoder_no_libav_probe)
