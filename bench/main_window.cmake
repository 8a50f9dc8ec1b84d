# Start to the window's first frame and idle memory of corvanta-linux, against
# a plain GTK application window with a header bar and a label started the
# same way (run it under Xvfb as an ordinary user, see the source).
pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4)
add_executable(plain_window_baseline ${CMAKE_CURRENT_SOURCE_DIR}/plain_window_baseline.cpp)
target_compile_options(plain_window_baseline PRIVATE ${CORVANTA_WARNINGS})
target_link_libraries(plain_window_baseline PRIVATE PkgConfig::GTK4)
find_package(X11 REQUIRED)
corvanta_benchmark(main_window_bench main_window_bench.cpp X11::X11)
target_compile_definitions(main_window_bench PRIVATE
  CORVANTA_LINUX="$<TARGET_FILE:corvanta-linux>" CORVANTA_SIM="$<TARGET_FILE:corvanta-sim>"
  PLAIN_WINDOW="$<TARGET_FILE:plain_window_baseline>")
add_dependencies(main_window_bench corvanta-linux corvanta-sim plain_window_baseline)
