tavrin_benchmark(training SOURCES bench_training.cpp DEPS training models)
