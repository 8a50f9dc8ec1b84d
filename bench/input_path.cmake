# The viewer's input from the capture to the daemon's end of a real
# transport, against a plain writer thread.
corvanta_benchmark(input_path_bench input_path_bench.cpp corvanta_viewer corvanta_desktop)
