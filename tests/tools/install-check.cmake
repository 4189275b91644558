# Installs the build BUILD into a fresh prefix PREFIX, then runs the
# installed runner, with no options and from a folder of its own, against
# the installed programs: every case must pass.
#   cmake -DBUILD=... -DPREFIX=... -P install-check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}" OUTPUT_QUIET
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} --prefix ${PREFIX} failed: ${status}")
endif()
file(MAKE_DIRECTORY "${PREFIX}/elsewhere")
execute_process(COMMAND "${PREFIX}/bin/clicorpus-check" --gtest_brief=1 WORKING_DIRECTORY "${PREFIX}/elsewhere"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed runner failed: ${status}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
