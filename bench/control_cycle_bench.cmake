# A refresh of 1000 peers and members against a bare parse of the same bytes.
# The bare parse needs simdjson; without it the run shows the refresh alone.
find_package(simdjson CONFIG QUIET)
add_executable(control_cycle_bench ${CMAKE_CURRENT_LIST_DIR}/control_cycle_bench.cpp)
target_compile_options(control_cycle_bench PRIVATE ${CORVANTA_WARNINGS})
target_link_libraries(control_cycle_bench PRIVATE corvanta_platform benchmark::benchmark)
if(simdjson_FOUND)
  target_link_libraries(control_cycle_bench PRIVATE simdjson::simdjson)
  target_compile_definitions(control_cycle_bench PRIVATE CORVANTA_HAVE_SIMDJSON=1)
else()
  target_compile_definitions(control_cycle_bench PRIVATE CORVANTA_HAVE_SIMDJSON=0)
endif()
