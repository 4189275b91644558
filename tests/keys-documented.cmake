# Fails unless KEYS holds the table of case keys and OPTIONS the table of the
# runner's options exactly as RUNNER prints them with --keys and --options:
# both are read from tables in the runner (the options' also make its usage
# text), and this keeps the documentation from drifting away from them.
#   cmake -DRUNNER=... -DKEYS=docs/case-format.md -DOPTIONS=docs/checking.md -P keys-documented.cmake
foreach(pair IN ITEMS "--keys|${KEYS}" "--options|${OPTIONS}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 flag)
  list(GET pair 1 page)
  file(READ "${page}" text)
  execute_process(COMMAND "${RUNNER}" ${flag} OUTPUT_VARIABLE table RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${RUNNER} ${flag} failed: ${status}")
  endif()
  string(FIND "${text}" "${table}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${page} does not hold the table that ${RUNNER} ${flag} prints; put this in its place:\n${table}")
  endif()
endforeach()
