tavrin_benchmark(atlas SOURCES "${CMAKE_CURRENT_LIST_DIR}/bench_atlas.cpp" DEPS ui)
