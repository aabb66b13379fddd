tavrin_benchmark(vocabulary SOURCES bench_vocabulary.cpp DEPS semantics)
