tavrin_benchmark(field_engine SOURCES "${CMAKE_CURRENT_LIST_DIR}/bench_field_engine.cpp" DEPS simulation)
