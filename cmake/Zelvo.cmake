# Helpers shared by every module's CMakeLists.txt.

set(ZELVO_RESOURCES_DIR "${CMAKE_SOURCE_DIR}/resources")

function(zelvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# zelvo_use_tree_paths(TARGET)
# TARGET's sources name the checkout's resources, fixtures and build tree
# (ZELVO_RESOURCES_DIR, ZELVO_FIXTURES_DIR, ZELVO_BINARY_DIR) through
# testsupport/TreePaths.h, included ahead of each source, which finds them
# when the program runs: no object holds the checkout's path, so a checkout
# at another path hits the compiler cache.
function(zelvo_use_tree_paths target)
  target_link_libraries(${target} PRIVATE zelvo_tree_paths)
  target_compile_options(${target} PRIVATE -include testsupport/TreePaths.h)
endfunction()

# zelvo_built_file_definition(TARGET NAME BUILT_TARGET)
# Defines NAME in TARGET's sources as the path of BUILT_TARGET's file (a
# program or library the tests run or load): a const char* found below the
# build tree at run time rather than written into the objects.
function(zelvo_built_file_definition target name built)
  zelvo_use_tree_paths(${target})
  target_compile_definitions(${target} PRIVATE
    "${name}=::testsupport::inBuildTree(\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${built}>,${CMAKE_BINARY_DIR}>\")")
endfunction()

# zelvo_group_sources(TARGET SOURCES ...)
# Compiles TARGET's sources in groups where the tree asks for it
# (ZELVO_UNITY_LIBRARIES, CMakeLists.txt). A source that includes the X
# headers stays alone: their macros (None, Bool, Status, ...) would reach
# the sources grouped after it and rename their enumerators.
function(zelvo_group_sources target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${ZELVO_UNITY_LIBRARIES})
  if(NOT ZELVO_UNITY_LIBRARIES)
    return()
  endif()
  foreach(source IN LISTS ARGN)
    if(source MATCHES "\\.(c|cpp)$" AND NOT source MATCHES "^\\$<")
      get_filename_component(path "${source}" ABSOLUTE)
      if(NOT EXISTS "${path}")
        continue()  # made by the build (generated data), never X code
      endif()
      file(STRINGS "${path}" x_includes REGEX "#include [<\"](X11/|testsupport/XCloseRequest\\.h)")
      if(x_includes)
        set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ warns of a class of external linkage with a member or base whose
    # type lies in an anonymous namespace when the class is defined in an
    # included file, and in a group every source is an included file. Each
    # such class is defined in its source file, never a header, so it is
    # still defined in one translation unit only: the mismatch the warning
    # guards against (another unit seeing the class with other members)
    # cannot happen. The optimised tree, which compiles the libraries'
    # sources alone, still checks it for them.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()

# zelvo_library(NAME SOURCES ... [GENERATED ...] [MODULE DIR] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library. A platform layer keeps its headers in a directory named
# after the layer (platform/foundation/foundation/Value.h), included as
# "foundation/Value.h". A module of the system's own code (MODULE, e.g.
# audio_engine) keeps its headers beside its sources; they are published
# under the module's name ("audio_engine/AGAudioController.h") to the targets
# that link the library, and to no others. Headers under internal/ are for
# the module's own files and its tests only
# ("audio_engine/internal/AGAudioControllerRecords.h").
# GENERATED names sources that custom commands of the calling directory
# make: a target of their own, NAME_data, makes them and waits for nothing.
# Attached only to the library, the commands would first wait for every
# library it links.
function(zelvo_library name)
  cmake_parse_arguments(ARG "" "MODULE" "SOURCES;GENERATED;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDE_DIRS" ${ARGN})
  if(ARG_GENERATED)
    # Made before the library, so that the commands belong to this target.
    add_custom_target(${name}_data DEPENDS ${ARG_GENERATED})
  endif()
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_GENERATED})
  zelvo_group_sources(${name} ${ARG_SOURCES} ${ARG_GENERATED})
  if(ARG_GENERATED)
    add_dependencies(${name} ${name}_data)
  endif()
  if(ARG_MODULE)
    # A nested module (plaza/app_links) gets a root of its own, not one
    # inside its parent's, which the parent clears.
    string(REPLACE "/" "_" slot "${ARG_MODULE}")
    set(root "${CMAKE_BINARY_DIR}/modules/${slot}")
    file(REMOVE_RECURSE "${root}")
    file(MAKE_DIRECTORY "${root}/public/${ARG_MODULE}" "${root}/internal/${ARG_MODULE}")
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
         "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    foreach(header IN LISTS headers)
      # A subdirectory with a CMakeLists.txt of its own is another module
      # (src/plaza/app_links beside src/plaza).
      get_filename_component(top "${header}" DIRECTORY)
      string(REGEX REPLACE "/.*" "" top "${top}")
      if(top AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${top}/CMakeLists.txt")
        continue()
      endif()
      if(header MATCHES "^internal/")
        set(link "${root}/internal/${ARG_MODULE}/${header}")
      else()
        set(link "${root}/public/${ARG_MODULE}/${header}")
      endif()
      get_filename_component(dir "${link}" DIRECTORY)
      file(MAKE_DIRECTORY "${dir}")
      file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${header}" "${link}" SYMBOLIC)
    endforeach()
    target_include_directories(${name} PUBLIC "${root}/public" PRIVATE "${root}/internal")
    set_target_properties(${name} PROPERTIES ZELVO_INTERNAL_INCLUDE "${root}/internal")
  else()
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(ARG_INCLUDE_DIRS)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE_DIRS})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  zelvo_warnings(${name})
endfunction()

# zelvo_test(NAME SOURCES ... LIBS ... [TSAN] [SINGLE])
# One GoogleTest program, registered with CTest: one entry for each suite,
# whose tests share a process, or with SINGLE one entry and one process for
# each test (the program tests: each runs for seconds beside servers and
# programs of its own, some hold a lock by their names, and each has its
# own timeout). Under the ThreadSanitizer build only programs marked TSAN
# are built.
function(zelvo_test name)
  cmake_parse_arguments(ARG "TSAN;SINGLE" "" "SOURCES;LIBS" ${ARGN})
  if(ZELVO_TSAN AND NOT ARG_TSAN)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:zelvo_test_environment>)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zelvo_test_support GTest::gtest GTest::gmock GTest::gtest_main
                                        Threads::Threads)
  zelvo_use_tree_paths(${name})
  zelvo_warnings(${name})
  zelvo_group_sources(${name} ${ARG_SOURCES})
  if(ZELVO_TSAN)
    add_dependencies(tsan_tests ${name})
  endif()
  if(ARG_SINGLE)
    # A run that has no timings yet (a fresh checkout) starts these first:
    # each takes seconds to a minute, where a suite of the other programs
    # takes a few seconds, so none of them is left to run alone at the end.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES ENVIRONMENT "ZELVO_MACHINE=x86_64" COST 10)
    return()
  endif()
  # One CTest entry for each suite (cmake/ZelvoTestGroups.cmake), listed
  # when CTest runs, as gtest_discover_tests's PRE_TEST mode does.
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${name}_groups_include.cmake")
  file(GENERATE OUTPUT "${include}" CONTENT
"set(ZELVO_GROUP_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(ZELVO_GROUP_TARGET [==[${name}]==])
set(ZELVO_GROUP_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_groups.cmake]==])
set(ZELVO_GROUP_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ZelvoTestGroups.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()

# zelvo_test_resource_lock(NAME REGEX LOCK)
# The tests of program NAME whose names match REGEX hold CTest's
# RESOURCE_LOCK LOCK: no two tests holding it run at once (a resource of
# the whole machine, such as the JACK servers, each of which runs programs
# of its own beside it). The tests are listed only when CTest runs
# (discovery before each run), so the lock is set by a script CTest
# includes after the discovery's. Without timings from an earlier run, the
# lock's holders start before other tests: they run one after another, and
# left to the end of a run they would keep it going alone.
function(zelvo_test_resource_lock name regex lock)
  if(NOT TARGET ${name})
    return()
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_lock_${lock}.cmake")
  file(WRITE "${script}" "foreach(test IN LISTS ${name}_TESTS)
  if(test MATCHES [==[${regex}]==])
    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK ${lock} COST 100)
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# zelvo_bench(NAME SOURCES ... LIBS ...)
function(zelvo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  zelvo_use_tree_paths(${name})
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
  # A module's tests see its internal headers too.
  get_target_property(internal ${lib} ZELVO_INTERNAL_INCLUDE)
  if(plain)
    zelvo_test(${lib}_tests SOURCES ${plain} ${support} LIBS ${lib} ${ARG_LIBS})
    if(internal AND TARGET ${lib}_tests)
      target_include_directories(${lib}_tests PRIVATE "${internal}")
    endif()
  endif()
  if(concurrency)
    zelvo_test(${lib}_concurrency_tests TSAN SOURCES ${concurrency} ${support} LIBS ${lib} ${ARG_LIBS})
    if(internal AND TARGET ${lib}_concurrency_tests)
      target_include_directories(${lib}_concurrency_tests PRIVATE "${internal}")
    endif()
  endif()
endfunction()

# zelvo_link_to_programs(DIR LIBS ...)
# Links LIBS into every program (executable) defined in DIR and the
# directories below it, whoever defined it.
function(zelvo_link_to_programs dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE ${ARGN})
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    zelvo_link_to_programs("${subdirectory}" ${ARGN})
  endforeach()
endfunction()

# zelvo_library_soname(VAR LIBRARY)
# The name the dynamic loader knows LIBRARY (a path to a shared library) by,
# for a library a layer loads when first needed rather than links.
function(zelvo_library_soname var library)
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${library}" OUTPUT_VARIABLE header RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT header MATCHES "SONAME +([^\n]+)")
    message(FATAL_ERROR "cannot read the loader's name of ${library}")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
