# Links GStreamer itself only for the bare baseline loop; the viewer's decoder
# still opens it at run time. Needs a display (Xvfb will do).
pkg_check_modules(DECODE_BENCH_DEPS REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gtk4)
# The window mode puts the pictures in the application's viewer windows.
corvanta_benchmark(decode_present_bench decode_present_bench.cpp corvanta_viewer_platform corvanta_native
  PkgConfig::DECODE_BENCH_DEPS)
target_compile_definitions(decode_present_bench PRIVATE CORVANTA_SIM="$<TARGET_FILE:corvanta-sim>")
add_dependencies(decode_present_bench corvanta-sim)
