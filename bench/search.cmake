tavrin_benchmark(search SOURCES "${CMAKE_CURRENT_LIST_DIR}/bench_search.cpp" DEPS inference storage)
