find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs videoio)
tavrin_benchmark(reanalysis
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_reanalysis.cpp
  DEPS reanalysis opencv_core opencv_imgproc opencv_imgcodecs opencv_videoio)
# The stored-session and fixture-clip helpers come from the tests.
target_include_directories(bench_reanalysis PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_definitions(bench_reanalysis PRIVATE TAVRIN_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
