# The mesh page's peer list with 10,000 peers on the framework's headless
# host, text measured through Pango: first mount against a projection that
# changes one peer's latency and one that changes only the uptime.
pkg_check_modules(PANGOFT2 REQUIRED IMPORTED_TARGET pangoft2)
corvanta_benchmark(peer_list_bench peer_list_bench.cpp corvanta_view PkgConfig::PANGOFT2)
