# The add-device wizard on the headless host: a countdown tick against the
# page's first build, and the QR code computed once per link (run by hand,
# see the source).
corvanta_benchmark(invite_wizard_bench invite_wizard_bench.cpp corvanta_view)
