find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs videoio)
tavrin_benchmark(camera
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_camera.cpp
  DEPS camera opencv_core opencv_imgproc opencv_imgcodecs opencv_videoio)
# The fixture clip comes from the tests' shared helper.
target_include_directories(bench_camera PRIVATE "${PROJECT_SOURCE_DIR}/tests")
target_compile_definitions(bench_camera PRIVATE TAVRIN_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
