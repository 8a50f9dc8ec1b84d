# View painting, shader views and captures on the test display, drawn by the
# cairo renderer.
foreach(suite view_painting shader_views frame_timing)
  corvanta_gtest(render_${suite}_gui_tests LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${suite}_test.cpp
    DEPS vyx_host_widget_harness
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:strict_string_checks=1")
endforeach()
