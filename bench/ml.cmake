tavrin_benchmark(ml SOURCES ml_bench.cpp DEPS training models ml)
