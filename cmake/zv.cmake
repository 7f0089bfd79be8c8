# Project-wide compile settings and the helpers every folder uses:
#   zv_library(name SOURCES ... [DEPS ...])
#   zv_test(name SOURCES ... [DEPS ...] [LABELS ...])      gtest executable, one ctest per test
#   zv_bench(area SOURCES ... [DEPS ...])                   Google Benchmark executable zv_bench_<area>
#   zv_fuzz(what SOURCES ... [DEPS ...] [RUNS n])           libFuzzer target zv_fuzz_<what>

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(ZV_DCHECK_ALWAYS_ON)
  add_compile_definitions(ZV_DCHECK_ALWAYS_ON=1)
endif()

if(ZV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZV_SANITIZE must be empty, 'address' or 'thread', not '${ZV_SANITIZE}'")
endif()

if(ZV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZV_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A folder whose sources are still only headers gets an interface library, so that
# dependents can link it by the same name before its first source file lands.
function(zv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

function(zv_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest zv_test_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props})
endfunction()

function(zv_bench area)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ZV_BUILD_BENCHMARKS)
    return()
  endif()
  set(target zv_bench_${area})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  # A very short run in the suite proves the benchmark still works; real numbers come
  # from running the executable by hand.
  add_test(NAME ${target}_smoke COMMAND ${target} --benchmark_min_time=0.001)
  set_tests_properties(${target}_smoke PROPERTIES LABELS bench TIMEOUT 300)
endfunction()

# With ZV_FUZZ the target is a libFuzzer binary. Otherwise it is linked with a replay
# driver that feeds it files named on the command line, or deterministic random inputs,
# so every fuzz target is built and exercised by the ordinary suite.
function(zv_fuzz what)
  cmake_parse_arguments(ARG "" "RUNS" "SOURCES;DEPS" ${ARGN})
  set(target zv_fuzz_${what})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 2000)
  endif()
  if(ZV_FUZZ)
    add_executable(${target} ${ARG_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cc)
    add_test(NAME ${target}_replay COMMAND ${target} --random-runs=${ARG_RUNS})
    set_tests_properties(${target}_replay PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZV_FUZZ_TARGETS ${target})
endfunction()
