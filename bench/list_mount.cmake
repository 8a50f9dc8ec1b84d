# A 1000-row list mounted through the host as the window shell mounts its
# content, against the same rows as GtkBox widgets: mount time and resident
# memory, each run a fresh process (run it under Xvfb, see the source).
corvanta_benchmark(list_mount_bench list_mount_bench.cpp vyx_host)
