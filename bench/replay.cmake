tavrin_benchmark(replay SOURCES bench_replay.cpp DEPS ui)
