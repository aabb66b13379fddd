tavrin_benchmark(store SOURCES bench_storage.cpp DEPS storage)
