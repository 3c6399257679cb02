# Helpers shared by every module's CMakeLists.txt.

set(ZELVO_RESOURCES_DIR "${CMAKE_SOURCE_DIR}/resources")
set(ZELVO_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/tests/fixtures")

function(zelvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# zelvo_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose headers are included by path from the repository
# root's module directory (e.g. #include "foundation/Value.h" for platform/).
function(zelvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDE_DIRS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_INCLUDE_DIRS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  zelvo_warnings(${name})
endfunction()

# zelvo_test(NAME SOURCES ... LIBS ... [TSAN])
# One GoogleTest program, registered with CTest. Under the ThreadSanitizer
# build only programs marked TSAN are built.
function(zelvo_test name)
  cmake_parse_arguments(ARG "TSAN" "" "SOURCES;LIBS" ${ARGN})
  if(ZELVO_TSAN AND NOT ARG_TSAN)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zelvo_test_support GTest::gtest GTest::gmock GTest::gtest_main
                                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ZELVO_RESOURCES_DIR="${ZELVO_RESOURCES_DIR}"
    ZELVO_FIXTURES_DIR="${ZELVO_FIXTURES_DIR}"
    ZELVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  zelvo_warnings(${name})
  if(ZELVO_TSAN)
    add_dependencies(tsan_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "ZELVO_MACHINE=x86_64")
endfunction()

# zelvo_bench(NAME SOURCES ... LIBS ...)
function(zelvo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE ZELVO_RESOURCES_DIR="${ZELVO_RESOURCES_DIR}")
  zelvo_warnings(${name})
endfunction()

# zelvo_module_tests(LIB [RECURSE] [LIBS ...])
# The tests of one library from the calling directory: every *Test.cpp goes
# into LIB_tests, except *ConcurrencyTest.cpp files, which go into
# LIB_concurrency_tests, built and run under the thread sanitizer as well.
# With RECURSE the subdirectories' tests (and their support/ helpers) join
# too, for a library whose sources lie in subdirectories.
function(zelvo_module_tests lib)
  cmake_parse_arguments(ARG "RECURSE" "" "LIBS" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_RECURSE)
    file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*Test.cpp")
    file(GLOB_RECURSE concurrency CONFIGURE_DEPENDS "${dir}/*ConcurrencyTest.cpp")
    file(GLOB_RECURSE support CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(FILTER support INCLUDE REGEX "/support/[^/]+\\.cpp$")
  else()
    file(GLOB all CONFIGURE_DEPENDS "${dir}/*Test.cpp")
    file(GLOB concurrency CONFIGURE_DEPENDS "${dir}/*ConcurrencyTest.cpp")
    file(GLOB support CONFIGURE_DEPENDS "${dir}/support/*.cpp")
  endif()
  set(plain ${all})
  if(concurrency)
    list(REMOVE_ITEM plain ${concurrency})
  endif()
  if(NOT TARGET ${lib})
    return()
  endif()
  if(plain)
    zelvo_test(${lib}_tests SOURCES ${plain} ${support} LIBS ${lib} ${ARG_LIBS})
  endif()
  if(concurrency)
    zelvo_test(${lib}_concurrency_tests TSAN SOURCES ${concurrency} ${support} LIBS ${lib} ${ARG_LIBS})
  endif()
endfunction()
