# cmake -DTESTS=<GoogleTest binary> -DFILTER=<patterns joined by ':'> -P require_tests.cmake
# Fails unless each pattern of FILTER matches at least one test of the binary, so that a list of
# tests kept elsewhere (a sanitizer run's filter) cannot silently lose a renamed suite.
string(REPLACE ":" ";" patterns "${FILTER}")
if(NOT patterns)
  message(FATAL_ERROR "no test patterns given")
endif()
foreach(pattern IN LISTS patterns)
  execute_process(COMMAND "${TESTS}" --gtest_list_tests "--gtest_filter=${pattern}"
                  OUTPUT_VARIABLE listed RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TESTS} --gtest_list_tests failed: ${status}")
  endif()
  # A listed test is an indented name below its suite's line.
  if(NOT listed MATCHES "\n  [^ \n]")
    message(FATAL_ERROR "no test matches '${pattern}'")
  endif()
endforeach()
