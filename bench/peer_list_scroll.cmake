# Wheel-scrolling the mesh page's peer list of 10,000 peers against 50 in a
# real window (run it with bench/peer_list_scroll.sh, which starts Xvfb).
corvanta_benchmark(peer_list_scroll_bench peer_list_scroll_bench.cpp corvanta_view vyx_host)
