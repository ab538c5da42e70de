# In a sanitizer build every test runs with the sanitizers' options set on the
# test itself, so that a plain `ctest` in that build reports like the scripts
# do: the reports go to a log directory that any user can write (some tests
# run the program as an unprivileged user), a test fixture empties it before
# the first test, and another fails when it holds any report after the last.
if(NOT BRINDEL_SANITIZE)
  function(brindel_sanitizer_env target)
  endfunction()
  return()
endif()

# The log directory lies under TMPDIR as it is at configure time (/tmp when
# it is not set); the unprivileged user must be able to enter it.
string(MD5 _brindel_build_hash "${CMAKE_BINARY_DIR}")
if(DEFINED ENV{TMPDIR} AND NOT "$ENV{TMPDIR}" STREQUAL "")
  set(_brindel_tmp "$ENV{TMPDIR}")
else()
  set(_brindel_tmp "/tmp")
endif()
set(BRINDEL_SANITIZER_DIR "${_brindel_tmp}/brindel-sanitizer-${_brindel_build_hash}")
set(BRINDEL_SANITIZER_ENV
  "ASAN_OPTIONS=exitcode=99:detect_leaks=1:log_path=${BRINDEL_SANITIZER_DIR}/logs/asan"
  "LSAN_OPTIONS=suppressions=${BRINDEL_SANITIZER_DIR}/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=${BRINDEL_SANITIZER_DIR}/logs/ubsan")

add_test(NAME sanitizer_logs_empty
  COMMAND ${CMAKE_COMMAND} -DMODE=setup -DDIR=${BRINDEL_SANITIZER_DIR}
          -DSUPPRESSIONS=${PROJECT_SOURCE_DIR}/tests/lsan.supp
          -P ${PROJECT_SOURCE_DIR}/cmake/sanitizer_logs.cmake)
set_tests_properties(sanitizer_logs_empty PROPERTIES FIXTURES_SETUP sanitizer_logs)
add_test(NAME sanitizer_reports
  COMMAND ${CMAKE_COMMAND} -DMODE=check -DDIR=${BRINDEL_SANITIZER_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/sanitizer_logs.cmake)
set_tests_properties(sanitizer_reports PROPERTIES FIXTURES_CLEANUP sanitizer_logs)

# Gives every test that gtest_discover_tests finds for `target` the options
# and the fixture. The discovered tests exist only when ctest runs, so the
# properties are set by a file that ctest reads after the discovery's own.
function(brindel_sanitizer_env target)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_sanitizer.cmake")
  file(WRITE "${file}"
    "foreach(name IN LISTS ${target}_TESTS)\n"
    "  set_tests_properties(\"\${name}\" PROPERTIES ENVIRONMENT \"${BRINDEL_SANITIZER_ENV}\"\n"
    "    FIXTURES_REQUIRED sanitizer_logs)\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
