# zv_test_names: every case of a parameterised test suite has a name that says what it
# tries. Run by ctest as
#   cmake -DBUILD_DIR=<build> -P cmake/test_names_check.cmake
# It lists the suite's tests and fails on one that ends in a bare index ("/0"), which is
# what a suite instantiated without a name generator gets.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N --test-dir ${BUILD_DIR}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zv_test_names: ctest -N failed in ${BUILD_DIR}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" tests "${listing}")
set(unnamed)
foreach(line IN LISTS tests)
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
  if(name MATCHES "/[0-9]+$" OR name MATCHES "GetParam|TypeParam")
    list(APPEND unnamed "${name}")
  endif()
endforeach()
if(unnamed)
  list(JOIN unnamed "\n  " text)
  message(FATAL_ERROR "zv_test_names: these cases have an index for a name:\n  ${text}\n"
    "Give their INSTANTIATE_TEST_SUITE_P a name generator as its last argument: "
    "base::NameMember() for cases with a 'name' member, or base::NameFrom(...) "
    "(base/testing/test_name.h).")
endif()
message(STATUS "zv_test_names: every parameterised case is named")
