find_package(Qt6 REQUIRED COMPONENTS Test)
tavrin_benchmark(presenter SOURCES bench_presenter.cpp DEPS experiments Qt6::Test)
# The participant autopilot is shared with the presenter tests.
target_include_directories(bench_presenter PRIVATE "${PROJECT_SOURCE_DIR}/tests")
