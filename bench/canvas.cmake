# Canvas painting: a partial redraw after one variable change against a full replay.
corvanta_benchmark(canvas_bench ${CMAKE_CURRENT_LIST_DIR}/canvas_bench.cpp vyx_host)
