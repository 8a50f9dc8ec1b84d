# Operation batches of a 1000-row list replayed through a real surface under
# a display (run it under Xvfb), against the same tree of GTK boxes and labels.
corvanta_benchmark(host_apply_bench host_apply_bench.cpp vyx_host)
