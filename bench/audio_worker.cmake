corvanta_benchmark(audio_worker_bench audio_worker_bench.cpp corvanta_viewer_audio)
target_compile_definitions(audio_worker_bench PRIVATE CORVANTA_SIM="$<TARGET_FILE:corvanta-sim>")
add_dependencies(audio_worker_bench corvanta-sim)
