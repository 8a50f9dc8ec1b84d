# Re-rendering 500 labelled views through a real surface (run it under Xvfb):
# unchanged accessible facts against a new label on every view.
corvanta_benchmark(host_accessibility_bench host_accessibility_bench.cpp vyx_host)
