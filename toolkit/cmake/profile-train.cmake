# Trains a profile-guided build (cmake/profile-guided.cmake): runs every
# program's typical case (the catalogue's `typical`, as the runner's --labels
# lists it) through the runner against the instrumented programs in BIN,
# and every workload of the catalogue at its first size (through
# toolkit/clicorpus/measure.py, which writes DIR/training-runs.json), gathers the
# profile data they leave in DIR, and writes OUTPUT, the training's report,
# which names the programs that left none.
#   cmake -DKIND=gcc|clang -DRUNNER=... -DBIN=... -DDIR=... -DPROGRAMS=a,b,...
#         [-DPROFDATA=llvm-profdata] [-DTIMEOUT_SCALE=1] [-DWORKLOADS=OFF]
#         -DOUTPUT=... -P profile-train.cmake
# A program leaves profile data when it returns from main or calls exit;
# one that replaces itself with another program (exec), ends with _exit or
# is killed by a signal leaves none.
foreach(var KIND RUNNER BIN DIR PROGRAMS OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "profile-train.cmake: ${var} is not given")
  endif()
endforeach()
if(NOT TIMEOUT_SCALE)
  set(TIMEOUT_SCALE 1)
endif()
string(REPLACE "," ";" programs "${PROGRAMS}")

# What an earlier training left would be added to (gcc) or merged in (clang).
file(REMOVE_RECURSE "${DIR}/gcda" "${DIR}/raw")

execute_process(COMMAND "${RUNNER}" --labels OUTPUT_VARIABLE lines RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${RUNNER} --labels failed (status ${status})")
endif()
string(REPLACE "\n" ";" lines "${lines}")
set(filter "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([a-z0-9-]+) ([A-Za-z0-9_]+) ")
    string(REPLACE "-" "_" suite "${CMAKE_MATCH_1}")
    string(APPEND filter ":${suite}.${CMAKE_MATCH_2}")
  endif()
endforeach()
string(SUBSTRING "${filter}" 1 -1 filter)

# The programs' own paths for their data win over the environment's.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=LLVM_PROFILE_FILE --unset=GCOV_PREFIX --unset=GCOV_PREFIX_STRIP
          "${RUNNER}" --bin "${BIN}" --timeout-scale ${TIMEOUT_SCALE} "--gtest_filter=${filter}" --gtest_brief=1
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  string(REGEX MATCHALL "\\[  FAILED  \\] [A-Za-z0-9_]+\\.[A-Za-z0-9_]+" failed "${log}")
  list(TRANSFORM failed REPLACE "^\\[  FAILED  \\] " "")
  list(REMOVE_DUPLICATES failed)
  string(REPLACE ";" " " failed "${failed}")
  message(FATAL_ERROR "the training's cases fail with the instrumented programs (${BIN}): ${failed}\n${log}")
endif()

# The workloads: the typical cases once more, then each workload once
# (their output is not judged).
if(NOT DEFINED WORKLOADS OR WORKLOADS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=LLVM_PROFILE_FILE --unset=GCOV_PREFIX --unset=GCOV_PREFIX_STRIP
            /usr/bin/python3 "${CMAKE_CURRENT_LIST_DIR}/../clicorpus/measure.py" --bin "${BIN}" --runner "${RUNNER}" --repeat 1 --correctness none
            --instructions none --sizes default --timeout-scale ${TIMEOUT_SCALE} -o "${DIR}/training-runs.json"
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the training's workloads did not run: ${log}")
  endif()
endif()

set(untrained "")
set(trained 0)
foreach(program IN LISTS programs)
  if(KIND STREQUAL "gcc")
    file(GLOB data "${DIR}/gcda/*#${program}.gcda")
  else()
    # The runtime creates a process's file as it starts: one that ended
    # without writing its counts leaves it empty.
    file(GLOB raw "${DIR}/raw/${program}/*.profraw")
    set(data "")
    foreach(f IN LISTS raw)
      file(SIZE "${f}" size)
      if(size GREATER 0)
        list(APPEND data "${f}")
      endif()
    endforeach()
    # Every program is compiled with a profile: an empty one where the
    # training left none.
    if(NOT data)
      file(WRITE "${DIR}/raw/${program}/empty.proftext" "")
      set(inputs "${DIR}/raw/${program}/empty.proftext")
    else()
      set(inputs ${data})
    endif()
    execute_process(COMMAND "${PROFDATA}" merge -o "${DIR}/${program}.profdata.tmp" ${inputs} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${PROFDATA} merge failed for ${program}")
    endif()
    file(RENAME "${DIR}/${program}.profdata.tmp" "${DIR}/${program}.profdata")
  endif()
  if(data)
    math(EXPR trained "${trained} + 1")
  else()
    list(APPEND untrained ${program})
  endif()
endforeach()

list(LENGTH programs total)
list(LENGTH untrained missing)
string(REPLACE ";" " " names "${untrained}")
set(report "trained: ${trained} of ${total} programs left profile data\nwithout profile data (${missing}): ${names}\n")
file(WRITE "${OUTPUT}.tmp" "${report}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
message(STATUS "${report}")
