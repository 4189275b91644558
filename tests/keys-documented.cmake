# Fails unless README holds the table of case keys and the table of the
# runner's options exactly as RUNNER prints them with --keys and --options:
# both are read from tables in the runner (the options' also make its usage
# text), and this keeps the documentation from drifting away from them.
#   cmake -DRUNNER=... -DREADME=... -P keys-documented.cmake
file(READ "${README}" readme)
foreach(flag IN ITEMS --keys --options)
  execute_process(COMMAND "${RUNNER}" ${flag} OUTPUT_VARIABLE table RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${RUNNER} ${flag} failed: ${status}")
  endif()
  string(FIND "${readme}" "${table}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${README} does not hold the table that ${RUNNER} ${flag} prints; put this in its place:\n${table}")
  endif()
endforeach()
