# The viewer window's status card: a refresh with an unchanged card against
# rebuilding that card's widgets (needs a display: run under Xvfb).
corvanta_benchmark(viewer_status_card_bench viewer_status_card_bench.cpp corvanta_native)
