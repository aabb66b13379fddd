tavrin_benchmark(dashboard SOURCES bench_dashboard.cpp DEPS ui)
