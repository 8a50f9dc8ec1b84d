# View painting, backdrop invalidation, shader content frames and frame
# timing on a real window (run it under Xvfb).
corvanta_benchmark(host_render_bench host_render_bench.cpp vyx_host)
