tavrin_benchmark(field SOURCES "${CMAKE_CURRENT_LIST_DIR}/bench_field.cpp" DEPS inference)
