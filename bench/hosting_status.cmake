# Decoding the hosting part of a hostile 1 MiB status reply, already parsed,
# against parsing those bytes.
corvanta_benchmark(hosting_status_bench ${CMAKE_CURRENT_LIST_DIR}/hosting_status_bench.cpp corvanta_page_texts)
