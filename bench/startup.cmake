tavrin_benchmark(startup SOURCES bench_startup.cpp DEPS core Qt6::Core)
add_dependencies(bench_startup tavrin)
target_compile_definitions(bench_startup PRIVATE TAVRIN_EXECUTABLE="$<TARGET_FILE:tavrin>")
