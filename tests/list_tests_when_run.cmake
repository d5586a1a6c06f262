# Read by ctest each time it runs (a TEST_INCLUDE_FILES script): lists the
# tests of one GoogleTest program then and adds each, so that tests made from
# files outside the build (one per corpus file) follow the files there now and
# the PXTIFF_CORPUS_DIR of this run. The caller sets PXTIFF_LIST_PROGRAM and
# PXTIFF_LIST_WORKDIR.
if(NOT EXISTS "${PXTIFF_LIST_PROGRAM}")
  add_test("${PXTIFF_LIST_PROGRAM}_NOT_BUILT" "${PXTIFF_LIST_PROGRAM}")
  return()
endif()
execute_process(COMMAND "${PXTIFF_LIST_PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  # A test that fails and shows why the list could not be had.
  add_test("${PXTIFF_LIST_PROGRAM}_CANNOT_LIST" "${PXTIFF_LIST_PROGRAM}" --gtest_list_tests)
  set_tests_properties("${PXTIFF_LIST_PROGRAM}_CANNOT_LIST" PROPERTIES WILL_FAIL TRUE)
  return()
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(suite "")
foreach(line IN LISTS listing)
  if(line STREQUAL "" OR line MATCHES "^Running main")
    continue()
  endif()
  string(REGEX REPLACE " +#.*" "" line "${line}")
  if(line MATCHES "^  (.+)$")
    set(name "${suite}.${CMAKE_MATCH_1}")
    add_test("${name}" "${PXTIFF_LIST_PROGRAM}" "--gtest_filter=${name}")
    set_tests_properties("${name}" PROPERTIES
      WORKING_DIRECTORY "${PXTIFF_LIST_WORKDIR}" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 600)
  else()
    string(REGEX REPLACE "\\.$" "" suite "${line}")
  endif()
endforeach()
