# Fails unless README holds the table of case keys exactly as RUNNER prints
# it with --keys: the keys are read from one table in the runner, and this
# keeps the documentation from drifting away from it.
#   cmake -DRUNNER=... -DREADME=... -P keys-documented.cmake
execute_process(COMMAND "${RUNNER}" --keys OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${RUNNER} --keys failed: ${status}")
endif()
file(READ "${README}" readme)
string(FIND "${readme}" "${table}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${README} does not hold the table of case keys; put this in its place:\n${table}")
endif()
