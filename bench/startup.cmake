tavrin_benchmark(startup SOURCES bench_startup.cpp startup_session_stall.cpp DEPS core ui Qt6::Widgets)
add_dependencies(bench_startup tavrin)
target_compile_definitions(bench_startup PRIVATE TAVRIN_EXECUTABLE="$<TARGET_FILE:tavrin>")
