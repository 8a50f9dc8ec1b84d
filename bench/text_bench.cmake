# 1000 one-run labels built and measured at two widths through the host's text
# context, against plain Pango layouts on the same font map. No display needed.
corvanta_benchmark(text_bench text_bench.cpp vyx_host)
