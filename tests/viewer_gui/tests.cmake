# The viewer's pictures, their frames' paintable and the frame presenter on the
# test display, drawn by the cairo renderer; the viewer window's status card
# (pictures of it in viewer_output); the engine reading a large mesh's rows
# from the workflow.
corvanta_gtest(viewer_picture_gui_tests LABEL gui
  SOURCES viewer_gui/viewer_picture_test.cpp viewer_gui/frame_presenter_test.cpp viewer_gui/frame_tick_test.cpp
    viewer_gui/frame_paintable_test.cpp viewer_gui/engine_sink_test.cpp viewer_gui/viewer_status_card_test.cpp viewer_gui/viewer_rows_test.cpp
    support/allocation_counter.cpp
  DEPS vyx_host_widget_harness corvanta_viewer_platform corvanta_native
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1"
    "CORVANTA_TEST_OUTPUT_DIR=${CMAKE_BINARY_DIR}/tests/viewer_output")

# The stand-in daemon's stream shown in a host's picture: a real transport,
# the owner's pump, the host stream, the media worker and the frame tick; the
# pictures are read back from the X server's screen, so these run on the
# display kept for one test at a time. Frames and sound of the stream with no
# window, and the viewer's exit retiring every thread afterwards. The engine as
# the application builds it: fed the demo mesh's row, its passes play and stop
# a host's sound, and its exit retires every thread. The engine's pass opening
# real viewer windows from desktop-open requests; the one that sleeps has its
# logind stand-in on a system bus of its own.
pkg_check_modules(VIEWER_GUI_X11 REQUIRED IMPORTED_TARGET x11)
corvanta_gtest(viewer_sim_gui_tests LABEL gui INPUT_DISPLAY
  SOURCES viewer_gui/presentation_sim_test.cpp viewer_gui/viewer_media_sim_test.cpp viewer_gui/screen_grab.cpp
    viewer_gui/viewer_engine_sim_test.cpp viewer_gui/viewer_dispatch_sim_test.cpp
  DEPS vyx_host_widget_harness corvanta_viewer_platform corvanta_native corvanta_test_support PkgConfig::VIEWER_GUI_X11
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1" "CORVANTA_SIM_PROGRAM=$<TARGET_FILE:corvanta-sim>")
add_dependencies(viewer_sim_gui_tests corvanta-sim)
target_compile_definitions(viewer_sim_gui_tests PRIVATE CORVANTA_TESTS_DIR="${CORVANTA_TESTS_DIR}")
# The viewer window's menu as widgets, over a scripted host (alone: the
# batch's X11 headers define macros that break the owner's test support).
target_sources(viewer_sim_gui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/viewer_menu_test.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/viewer_menu_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# A picture's input binding over a transport the test writes out, fed by the
# display's own events (alone for the same reason: it reads window ids).
target_sources(viewer_sim_gui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/viewer_input_binding_test.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/viewer_input_binding_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
