# The main window's pages on the headless host: an uptime tick against the
# first mount, and an unchanged large projection through the view update
# task against a deep copy of it (run by hand, see the source).
corvanta_benchmark(main_window_pages_bench main_window_pages_bench.cpp corvanta_view)
