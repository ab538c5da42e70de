# cmake -DMODE=setup|check -DDIR=<dir> [-DSUPPRESSIONS=<file>] -P sanitizer_logs.cmake
# setup: an empty log directory that every user may write, with the
# suppressions beside it. check: fails, printing them, when reports exist.
# The directory is shared by the users who run the tests of one build (root,
# and the unprivileged user some tests switch to), so it is never removed:
# each run empties the logs and refreshes the suppressions it may.
if(MODE STREQUAL "setup")
  if(NOT EXISTS "${DIR}/logs")
    file(MAKE_DIRECTORY "${DIR}/logs")
    execute_process(COMMAND chmod 755 "${DIR}")
    execute_process(COMMAND chmod 1777 "${DIR}/logs")
  endif()
  execute_process(COMMAND cp "${SUPPRESSIONS}" "${DIR}/lsan.supp" ERROR_QUIET)
  execute_process(COMMAND chmod 644 "${DIR}/lsan.supp" ERROR_QUIET)
  file(GLOB old "${DIR}/logs/*")
  if(old)
    file(REMOVE ${old})
  endif()
elseif(MODE STREQUAL "check")
  file(GLOB reports "${DIR}/logs/*")
  if(reports)
    foreach(r IN LISTS reports)
      file(READ "${r}" text)
      message("${r}:\n${text}")
    endforeach()
    message(FATAL_ERROR "sanitizer reports found")
  endif()
endif()
