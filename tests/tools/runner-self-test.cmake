# The runner's own checks: that it fails where it must, with the message
# that says why, and that it stops at once, in one line and with exit status
# 2, when it is given what it cannot work with.
#   cmake -DRUNNER=... -DTESTS=<tests folder> -DBIN=<programs> -DWORK=<scratch folder> -DPART=must-fail|start
#         [-DRUNNER_ARGS=a|b] -P runner-self-test.cmake
# RUNNER_ARGS (| between words) come first in every run: the build's wrapper
# and timeout scale.

# Runs the runner with ARGN; sets out (both streams) and status.
function(run)
  string(REPLACE "|" ";" first "${RUNNER_ARGS}")
  execute_process(COMMAND "${RUNNER}" ${first} ${ARGN} OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE r)
  set(out "${o}${e}" PARENT_SCOPE)
  set(status "${r}" PARENT_SCOPE)
endfunction()

set(failures "")
macro(miss text)
  string(APPEND failures "  ${text}\n")
endmacro()

if(PART STREQUAL "must-fail")
  # Each case of must-fail.json, a message its failure must give, and (for
  # the rows of a table) the line it must be reported at.
  set(expected
    "fixed_out_01.wrong_bytes|first difference at byte 30 (expected 32 bytes, got 32)"
    "fixed_out_01.wrong_status|expected exit status 3, got exit status 0"
    "fixed_out_01.wrong_signal|expected signal 13, got exit status 0"
    "fixed_out_01.pattern_does_not_match|does not match /test\\.bsh [^\\n]*\\n/"
    "fixed_out_01.property_check_rejects|rejected by the check: grep -q zsh"
    "fixed_out_01.file_not_left_behind|file out.txt was not left behind"
    "fixed_out_01.input_left_unread|standard input: 9 bytes left unread"
    "fixed_out_14.times_out|no end within"
    "fixed_out_01.unknown_key|cannot be read: \"unknown_key\": unknown key \"stauts\""
    "fixed_out_01.row_wrong_status|expected exit status 3, got exit status 0|12"
    "fixed_out_02.row_wrong_status|expected exit status 3, got exit status 0|13"
    "fixed_out_01.row_unknown_key|cannot be read: \"row_unknown_key\": unknown key \"stauts\"|17")
  set(file "${TESTS}/runner/self-test/must-fail.json")
  set(programs --programs fixed-out-01,fixed-out-02,fixed-out-14)
  run(--cases "${file}" ${programs} "--gtest_filter=fixed_out_*")
  if(status EQUAL 0)
    miss("the run passed")
  endif()
  foreach(row IN LISTS expected)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 test)
    list(GET row 1 message)
    set(line "")
    list(LENGTH row fields)
    if(fields EQUAL 3)
      list(GET row 2 line)
    endif()
    string(FIND "${out}" "[ RUN      ] ${test}\n" from)
    string(FIND "${out}" "[  FAILED  ] ${test} (" to)
    if(from EQUAL -1 OR to EQUAL -1)
      miss("${test} did not fail")
      continue()
    endif()
    math(EXPR length "${to} - ${from}")
    string(SUBSTRING "${out}" ${from} ${length} report)
    string(FIND "${report}" "${message}" at)
    string(FIND "${report}" "must-fail.json:${line}" at_line)
    if(at EQUAL -1 OR at_line EQUAL -1)
      miss("${test} failed without \"${message}\" at its line ${line} in must-fail.json:\n${report}")
    endif()
  endforeach()
  # A broken case, or a table's broken row, fails under its name in a run of
  # that case alone.
  foreach(test IN ITEMS fixed_out_01.unknown_key fixed_out_01.row_unknown_key)
    run(--cases "${file}" --programs fixed-out-01 "--gtest_filter=${test}")
    if(NOT out MATCHES "FAILED  \\] ${test}")
      miss("${test} run alone did not fail:\n${out}")
    endif()
  endforeach()
  # A row that names no program, and a second row of one program and name,
  # are named at their lines by the check of the case files.
  run(--cases "${file}" ${programs} "--gtest_filter=Corpus.CaseFilesAreValid")
  foreach(message IN ITEMS "must-fail.json:14: \"row_wrong_status\": give either \"program\" or \"programs\""
                           "must-fail.json:15: row_wrong_status: a second case of fixed-out-01 has this name")
    string(FIND "${out}" "${message}" at)
    if(at EQUAL -1)
      miss("Corpus.CaseFilesAreValid did not say ${message}:\n${out}")
    endif()
  endforeach()
elseif(PART STREQUAL "start")
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}/empty" "${WORK}/two" "${WORK}/cases")
  foreach(p IN ITEMS fixed-out-01 fixed-out-02)
    file(CREATE_LINK "${BIN}/${p}" "${WORK}/two/${p}" SYMBOLIC)
  endforeach()
  file(WRITE "${WORK}/cases/broken.json" "{\"cases\": [")
  file(COPY_FILE "${TESTS}/cases/fixed-out.json" "${WORK}/cases/any-name.json")
  # status|what the output must hold|the runner's arguments
  set(rows
    "2|clicorpus-cases: --bin ${WORK}/none: no such folder|--bin ${WORK}/none"
    "2|clicorpus-cases: --bin ${WORK}/empty holds no programs|--bin ${WORK}/empty"
    "2|lacks 17 of the 19 programs selected (fixed-out-03,|--bin ${WORK}/two --gtest_filter=fixed_out_*"
    "0|[  PASSED  ] |--bin ${WORK}/two --programs present"
    "2|--programs: no-such names no program in|--programs no-such"
    "0|[  PASSED  ] |--programs fixed-out-0[12],fixed-out-19 --gtest_filter=fixed_out_*:Corpus.*:Catalogue.*"
    "2|the wrapper's command no-such-wrapper is not found through PATH|--wrap no-such-wrapper"
    "2|clicorpus-cases: --cases ${WORK}/none: no such file or folder|--cases ${WORK}/none"
    "2|clicorpus-cases: case file ${WORK}/cases/broken.json: |--cases ${WORK}/cases/broken.json"
    "0|[  PASSED  ] |--cases ${WORK}/cases/any-name.json"
    "0|reads as fixed_out_01.*|--gtest_filter=fixed-out-01.*"
    "2|clicorpus-cases: unknown option --no-such (see --help)|--no-such"
    "0|--programs present|--help")
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 want)
    list(GET fields 1 message)
    list(GET fields 2 args)
    separate_arguments(args UNIX_COMMAND "${args}")
    run(${args})
    string(FIND "${out}" "${message}" at)
    if(NOT status EQUAL want OR at EQUAL -1)
      miss("${args}: status ${status}, wanted ${want} and \"${message}\" in:\n${out}")
    endif()
    if(want EQUAL 2 AND NOT out MATCHES "^[^\n]*\n$")
      miss("${args}: more than one line:\n${out}")
    endif()
  endforeach()
elseif(PART STREQUAL "show")
  # The scripts of --show reproduce a case from an empty folder: each passes
  # against the programs and fails against a wrong build (every program
  # there says "wrong" and ends with status 3).
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}/wrong")
  file(WRITE "${WORK}/wrong.sh" "#!/bin/sh\necho wrong\nexit 3\n")
  file(CHMOD "${WORK}/wrong.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(cases line_echo_01.copies_file stdin_filter_01.prompt_and_empty_line arg_calc_01.limit_five_stdout_closed
            spawn_02.reader_leaves_early_child_dies_parent_ends file_filter_01.blank_stops_copy_into_named_output)
  foreach(test IN LISTS cases)
    string(REGEX REPLACE "\\..*" "" program "${test}")
    string(REPLACE "_" "-" program "${program}")
    file(CREATE_LINK "${WORK}/wrong.sh" "${WORK}/wrong/${program}" SYMBOLIC)
    run(--show ${test})
    if(NOT status EQUAL 0)
      miss("--show ${test}: ${out}")
      continue()
    endif()
    file(WRITE "${WORK}/${test}.sh" "${out}")
    foreach(row IN ITEMS "${BIN}|PASS|0" "${WORK}/wrong|FAIL|1")
      string(REPLACE "|" ";" row "${row}")
      list(GET row 0 bin)
      list(GET row 1 verdict)
      list(GET row 2 want)
      execute_process(COMMAND sh "${WORK}/${test}.sh" "${bin}" OUTPUT_VARIABLE said ERROR_VARIABLE said
                      RESULT_VARIABLE status WORKING_DIRECTORY "${WORK}")
      if(NOT said MATCHES "^${verdict}" OR NOT status EQUAL want)
        miss("the script of ${test} against ${bin}: status ${status}, wanted ${verdict}:\n${said}")
      endif()
      # A script that finds a difference keeps its folder, and says where.
      if(said MATCHES "\nkept: ([^\n]*)\n")
        file(REMOVE_RECURSE "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
else()
  message(FATAL_ERROR "PART is must-fail, start or show")
endif()

if(failures)
  message(FATAL_ERROR "the runner does not behave:\n${failures}")
endif()
