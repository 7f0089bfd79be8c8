# Project-wide compile settings and the helpers every folder uses:
#   zv_library(name [OBJECT] [SOURCES ...] [DEPS ...])      the folder's library (see below)
#   zv_test(name SOURCES ... [DEPS ...] [LABELS ...])      gtest executable, one ctest per test
#   zv_bench(area SOURCES ... [DEPS ...])                   Google Benchmark executable zv_bench_<area>
#   zv_fuzz(what SOURCES ... [DEPS ...] [RUNS n])           libFuzzer target zv_fuzz_<what>

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(ZV_WERROR)
  add_compile_options(-Werror)
endif()
if(ZV_DCHECK_ALWAYS_ON)
  add_compile_definitions(ZV_DCHECK_ALWAYS_ON=1)
endif()

if(ZV_SANITIZE STREQUAL "address")
  # Named beside "undefined" so that they stay, whatever the compiler puts in that group
  # (GCC leaves float-cast-overflow out): arithmetic on a peer's numbers that overflows
  # stops the process, and the fuzz targets report it.
  set(ZV_UBSAN_CHECKS undefined,signed-integer-overflow,shift,float-cast-overflow)
  add_compile_options(-fsanitize=address,${ZV_UBSAN_CHECKS} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,${ZV_UBSAN_CHECKS})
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

# zv_library(name [OBJECT] [SOURCES ...] [DEPS ...]): the library of the folder it is
# called in (one per folder). Without sources it is an interface library (headers only);
# with OBJECT an object library, whose objects go into every target that links it
# directly.
#
# Include paths: a library's headers are reached as "<folder>/<name>.h" through
# build/include/<library>/<folder>/, which holds links to the headers of that folder
# only. A target therefore sees its own headers and those of the libraries it links
# (DEPS are public, so their DEPS too) and nothing else: a header of a library that is not
# linked, such as one from a higher layer, is not found. New headers are picked up when
# the build next runs.
#
# Each library is also recorded for zv_layer_check (see zv_write_layer_graph).
function(zv_library name)
  cmake_parse_arguments(ARG "OBJECT" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    if(ARG_OBJECT)
      add_library(${name} OBJECT ${ARG_SOURCES})
    else()
      add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(stage ${PROJECT_BINARY_DIR}/include/${name})
  zv_stage_headers(${stage}/${folder})
  target_include_directories(${name} ${scope} ${stage})
  target_link_libraries(${name} ${scope} ${ARG_DEPS})

  set(sources)
  foreach(src IN LISTS ARG_SOURCES)
    if(NOT IS_ABSOLUTE "${src}")
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    file(RELATIVE_PATH src ${PROJECT_SOURCE_DIR} ${src})
    list(APPEND sources ${src})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ZV_LIBRARIES ${name})
  set_target_properties(${name} PROPERTIES
    ZV_FOLDER "${folder}" ZV_DEPS "${ARG_DEPS}" ZV_SOURCES "${sources}")
endfunction()

# Links the headers of the current source folder into |dir|, dropping links whose header
# went away.
function(zv_stage_headers dir)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(MAKE_DIRECTORY ${dir})
  file(GLOB staged LIST_DIRECTORIES false ${dir}/*.h)
  foreach(link IN LISTS staged)
    get_filename_component(header ${link} NAME)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header} AND IS_SYMLINK ${link})
      file(REMOVE ${link})
    endif()
  endforeach()
  foreach(header IN LISTS headers)
    get_filename_component(base ${header} NAME)
    if(NOT EXISTS ${dir}/${base})
      file(CREATE_LINK ${header} ${dir}/${base} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# zv_silence_warning(WARNING FILE...): compiles each FILE (relative to the source root)
# with -Wno-WARNING, in the targets of the nearest folder above it with a CMakeLists.txt
# (where the target that builds it is made). For compiler false positives only; call it
# after every folder has been added.
function(zv_silence_warning warning)
  foreach(file IN LISTS ARGN)
    set(path ${PROJECT_SOURCE_DIR}/${file})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "zv_silence_warning: ${file} does not exist (take it out of the list)")
    endif()
    get_filename_component(folder ${path} DIRECTORY)
    while(NOT EXISTS ${folder}/CMakeLists.txt)
      get_filename_component(folder ${folder} DIRECTORY)
    endwhile()
    set_property(SOURCE ${path} DIRECTORY ${folder} APPEND PROPERTY COMPILE_OPTIONS
                 -Wno-${warning})
  endforeach()
endfunction()

# Writes what zv_layer_check reads: the layers in order, lowest first, each with its rank,
# then each library with its folder, DEPS and sources. A layer written "BESIDE folder"
# takes the rank of the one before it: the two sit beside each other, and neither may
# include the other. Called once, after every folder has been added.
function(zv_write_layer_graph file)
  set(text "")
  set(rank -1)
  set(beside FALSE)
  foreach(layer IN LISTS ARGN)
    if(layer STREQUAL "BESIDE")
      set(beside TRUE)
      continue()
    endif()
    if(NOT beside)
      math(EXPR rank "${rank} + 1")
    endif()
    set(beside FALSE)
    string(APPEND text "layer ${layer} ${rank}\n")
  endforeach()
  get_property(libraries GLOBAL PROPERTY ZV_LIBRARIES)
  foreach(name IN LISTS libraries)
    get_target_property(folder ${name} ZV_FOLDER)
    get_target_property(deps ${name} ZV_DEPS)
    get_target_property(sources ${name} ZV_SOURCES)
    foreach(var deps sources)
      if(NOT ${var})
        set(${var} "-")
      endif()
    endforeach()
    string(APPEND text "library ${name} ${folder} ${deps} ${sources}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

function(zv_test name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Every test sees base/testing/ (test names, death tests of debug checks, clocks).
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zv_base_testing GTest::gmock GTest::gtest
                                        zv_test_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The logs of test processes stay in the build folder, not in the user's state folder.
  set(props TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  # NO_PRETTY_VALUES: a case's name is what its suite's name generator gives (see
  # base/testing/test_name.h), never a print of its parameter's bytes.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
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

# With ZV_FUZZ the target is a libFuzzer binary, listed in <build>/fuzz_targets/ with its
# seed corpus for scripts/fuzz.sh. Otherwise it is linked with a replay driver that feeds
# it the seed corpus and deterministic random inputs, so every fuzz target is built and
# exercised by the ordinary suite. The seeds are the files in SEEDS (default:
# fuzz_seeds/<what>/ beside the target's sources), checked in.
function(zv_fuzz what)
  cmake_parse_arguments(ARG "" "RUNS;SEEDS" "SOURCES;DEPS" ${ARGN})
  set(target zv_fuzz_${what})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 2000)
  endif()
  if(NOT ARG_SEEDS)
    set(ARG_SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds/${what})
  endif()
  if(ZV_FUZZ)
    add_executable(${target} ${ARG_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets/${target}
         CONTENT "$<TARGET_FILE:${target}>\n${ARG_SEEDS}\n")
  else()
    add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cc)
    set(seeds)
    if(IS_DIRECTORY ${ARG_SEEDS})
      set(seeds ${ARG_SEEDS})
    endif()
    add_test(NAME ${target}_replay COMMAND ${target} --random-runs=${ARG_RUNS} ${seeds})
    set_tests_properties(${target}_replay PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ZV_FUZZ_TARGETS ${target})
endfunction()
