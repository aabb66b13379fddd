# tavrin_library(<folder> SOURCES ... PUBLIC_DEPS ... PRIVATE_DEPS ...)
# One static library per src/ folder, named after the folder; sources include
# each other as "<folder>/<file>.hpp".
function(tavrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# tavrin_uninstrumented_for_races(<target>): a library whose code runs on one thread at a time
# and shares no memory with another thread while it runs (the face tracker and its network).
# Instrumented for races it is so slow that one camera frame outlasts the camera's stop timeout.
function(tavrin_uninstrumented_for_races target)
  if(TAVRIN_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PRIVATE -fno-sanitize=thread)
  endif()
endfunction()

# What the precompiled test headers include; a target reusing them links the same, so that both
# compile with the same flags.
set(TAVRIN_TEST_HEADER_DEPS GTest::gtest GTest::gmock Eigen3::Eigen nlohmann_json::nlohmann_json)
# Test code compiles at -O1 in a Release build: the code under test is the libraries', built at
# full optimisation, and the test files, half of a fresh build, compile a quarter faster. The
# precompiled test headers take the same level (GCC keeps the level a function was parsed with).
set(TAVRIN_TEST_CODE_OPTIONS $<$<CONFIG:Release>:-O1>)

# tavrin_test_headers(<target> [<headers target>]): the precompiled test headers of
# tests/CMakeLists.txt, tavrin_test_headers unless another set is named.
function(tavrin_test_headers target)
  set(headers tavrin_test_headers)
  if(ARGC GREATER 1)
    set(headers ${ARGV1})
  endif()
  target_link_libraries(${target} PRIVATE ${TAVRIN_TEST_HEADER_DEPS})
  target_compile_options(${target} PRIVATE ${TAVRIN_TEST_CODE_OPTIONS})
  if(headers STREQUAL "tavrin_qt_test_headers")
    target_link_libraries(${target} PRIVATE Qt6::Widgets)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${headers})
  # With the headers precompiled and sources batched, g++ 12 inlines the tests' "literal" +
  # std::string and small Eigen temporaries into false -Wstringop-overflow, -Warray-bounds and
  # -Wmaybe-uninitialized warnings (the fault -Wno-restrict covers in CMakeLists.txt).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-stringop-overflow -Wno-array-bounds -Wno-maybe-uninitialized)
  endif()
endfunction()

# tavrin_test(<folder> SOURCES ... DEPS ... [HEADERS <headers target>]): one GoogleTest
# executable per library.
function(tavrin_test name)
  cmake_parse_arguments(ARG "" "HEADERS" "SOURCES;DEPS" ${ARGN})
  set(target test_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${name} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  tavrin_test_headers(${target} ${ARG_HEADERS})
  # Shared test helpers live in tests/support.
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${target} PRIVATE
    TAVRIN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/${name}/data"
    TAVRIN_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${target}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
endfunction()

# tavrin_benchmark(<topic> SOURCES ... DEPS ...): bench_<topic> in <build>/bench.
function(tavrin_benchmark topic)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${topic} ${ARG_SOURCES})
  target_link_libraries(bench_${topic} PRIVATE ${ARG_DEPS})
  # Shared benchmark helpers live in bench/support.
  target_include_directories(bench_${topic} PRIVATE "${PROJECT_SOURCE_DIR}/bench")
  set_target_properties(bench_${topic} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
endfunction()
