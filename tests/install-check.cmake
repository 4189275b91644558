# Installs the build BUILD into a fresh prefix PREFIX, then runs the
# installed runner, from a folder of its own, against the installed
# programs. The runner finds everything itself; only RUNNER_ARGS ("|"
# between them: a wrapper, a timeout scale) are given. What it runs shows
# every installed part at work without running every case a second time:
# the corpus-wide checks, the catalogue's (each program's typical case,
# twice) and the allocation faults (the fault library).
# With DOC_LINKS (tests/doc-examples.py), the installed documents' links are
# checked too.
#   cmake -DBUILD=... -DPREFIX=... [-DRUNNER_ARGS=...] [-DDOC_LINKS=...] -P install-check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}" OUTPUT_QUIET
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} --prefix ${PREFIX} failed: ${status}")
endif()
# Every relative link of the installed README and pages leads to a file
# (an image, another page) and a heading that were installed too.
if(DOC_LINKS)
  execute_process(COMMAND "${DOC_LINKS}" --links-only "${PREFIX}/share/doc/clicorpus" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the installed documents link to what is not installed: ${status}")
  endif()
endif()
file(MAKE_DIRECTORY "${PREFIX}/elsewhere")
string(REPLACE "|" ";" args "${RUNNER_ARGS}")
execute_process(COMMAND "${PREFIX}/bin/clicorpus-check" ${args} --gtest_brief=1
                        "--gtest_filter=Corpus.*:Catalogue.*:*_not_allocated" WORKING_DIRECTORY "${PREFIX}/elsewhere"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed runner failed: ${status}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
