find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)
tavrin_benchmark(vision
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_vision.cpp
  DEPS vision config opencv_core opencv_imgproc opencv_imgcodecs)
target_compile_definitions(bench_vision PRIVATE TAVRIN_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
