# Included by CTest (a TEST_INCLUDE_FILES script of zelvo_test) before a
# run: lists the tests of one test program and adds one CTest entry for each
# suite, which runs the suite's tests in one process. A value-parameterised
# suite gets an entry for each value ("Suite.*/value"). Starting a sanitized
# test program costs a second or so, most of a short test's time.
#
# Set by the caller: ZELVO_GROUP_PROGRAM (the test program),
# ZELVO_GROUP_TARGET (its target's name), ZELVO_GROUP_LIST (the file the
# entries are kept in until the program is built again),
# ZELVO_GROUP_WORKING_DIRECTORY.
#
# The entries are named as gtest filters, so `ctest -R` picks a suite by
# name; `<program> --gtest_filter=Suite.Test` runs one test of it alone.

set(program "${ZELVO_GROUP_PROGRAM}")
set(list "${ZELVO_GROUP_LIST}")
if(NOT EXISTS "${program}")
  # As gtest_discover_tests does: an entry that fails, naming what is missing.
  add_test("${ZELVO_GROUP_TARGET}_NOT_BUILT" "${ZELVO_GROUP_TARGET}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${list}" OR "${program}" IS_NEWER_THAN "${list}" OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${list}")
  execute_process(
    COMMAND "${program}" --gtest_list_tests
    WORKING_DIRECTORY "${ZELVO_GROUP_WORKING_DIRECTORY}"
    TIMEOUT 30
    OUTPUT_VARIABLE listed
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed (${status}):\n${listed}${errors}")
  endif()
  # One line each; a parameter's printed value may hold a semicolon.
  string(REPLACE ";" "" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(suite "")
  set(keys "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #]+\\.)( |$)")
      set(suite "${CMAKE_MATCH_1}")
    elseif(suite AND line MATCHES "^  ([^ #]+)")
      set(test "${CMAKE_MATCH_1}")
      set(key "${suite}*")
      if(test MATCHES "(/[^/]+)$")
        string(APPEND key "${CMAKE_MATCH_1}")
      endif()
      string(MD5 id "${key}")
      if(NOT DEFINED "filter_${id}")
        list(APPEND keys "${key}")
        set("filter_${id}" "${suite}${test}")
      else()
        string(APPEND "filter_${id}" ":${suite}${test}")
      endif()
    endif()
  endforeach()
  set(text "")
  foreach(key IN LISTS keys)
    string(MD5 id "${key}")
    string(APPEND text
      "add_test([==[${key}]==] [==[${program}]==] [==[--gtest_filter=${filter_${id}}]==])\n"
      "set_tests_properties([==[${key}]==] PROPERTIES WORKING_DIRECTORY [==[${ZELVO_GROUP_WORKING_DIRECTORY}]==]"
      " ENVIRONMENT ZELVO_MACHINE=x86_64"
      " SKIP_REGULAR_EXPRESSION [==[zelvo-tests: every test of the run was skipped]==])\n")
  endforeach()
  string(APPEND text "set([==[${ZELVO_GROUP_TARGET}_TESTS]==] [==[${keys}]==])\n")
  file(WRITE "${list}" "${text}")
endif()
include("${list}")
