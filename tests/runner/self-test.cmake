# The runner's own checks: that it fails where it must, with the message
# that says why, and that it stops at once, in one line and with exit status
# 2, when it is given what it cannot work with.
#   cmake -DRUNNER=... -DTESTS=<tests folder> -DDATA=<data folder> -DBIN=<programs> -DWORK=<scratch folder> -DPART=must-fail|start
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
    "fixed_out_01.row_unknown_key|cannot be read: \"row_unknown_key\": unknown key \"stauts\"|16"
    # Values out of range, keys given twice, NUL bytes and what passes a
    # limit fail under their names; patterns neither crash nor run on.
    "fixed_out_01.status_out_of_range|status must be an exit status, 0 to 255|17"
    "fixed_out_01.signal_out_of_range|signal must be a signal's number or name, 1 to|18"
    "fixed_out_01.signal_unknown_name|no signal is named \"SIGNOPE\"|19"
    "fixed_out_01.timeout_too_long|timeout must be a number of seconds above 0 to 3600|20"
    "fixed_out_01.repeat_too_long|the repeat makes more than 67108864 bytes (the runner's limit)|21"
    "fixed_out_01.status_given_twice|line 22: the key \"status\" is given twice|22"
    "fixed_out_01.name_given_twice|line 23: the key \"name\" is given twice|23"
    "fixed_out_01.row_key_given_twice|line 25: the key \"a\" is given twice|25"
    "fixed_out_01.nul_in_argument|args must not hold a NUL byte|26"
    "fixed_out_01.nul_in_variable|env.X must not hold a NUL byte|27"
    "fixed_out_01.pattern_no_backtracking|does not match /(.*)*(.*)*(.*)*Z/|28"
    "fixed_out_14.pattern_long_output|does not match /[\\s\\S]*Z/|29"
    "fixed_out_01.file_after_beyond_limit|file z: more than 67108864 bytes (the runner's limit)|30"
    "fixed_out_01.long_pattern|a regular expression of more than 4096 bytes|2"
    "fixed_out_01.work_many_times|first difference at byte 0|3")
  set(file "${TESTS}/runner/must-fail.json")
  set(programs --programs fixed-out-01,fixed-out-02,fixed-out-14)
  # Cases too long to write by hand, made here: a pattern of 100,000 bytes,
  # and ${WORK} 40,000 times in an expected text (read in one pass).
  file(REMOVE_RECURSE "${WORK}")
  string(REPEAT "a" 100000 long)
  string(REPEAT "\${WORK}/f\\n" 40000 many)
  file(WRITE "${WORK}/made/fixed-out.json"
       "{\"cases\": [\n{\"name\": \"long_pattern\", \"program\": \"fixed-out-01\", \"stdout\": {\"regex\": \"${long}\"}},\n"
       "{\"name\": \"work_many_times\", \"program\": \"fixed-out-01\", \"stdout\": \"${many}\"}]}\n")
  run(--cases "${file}" ${programs} "--gtest_filter=fixed_out_*")
  if(status EQUAL 0)
    miss("the run passed")
  endif()
  set(made_out "${out}")
  run(--cases "${WORK}/made/fixed-out.json" --programs fixed-out-01 "--gtest_filter=fixed_out_*")
  string(APPEND out "${made_out}")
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
    string(FIND "${report}" ".json:${line}" at_line)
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
  foreach(message IN ITEMS "must-fail.json:14: row_wrong_status: a second case of fixed-out-01 has this name")
    string(FIND "${out}" "${message}" at)
    if(at EQUAL -1)
      miss("Corpus.CaseFilesAreValid did not say ${message}:\n${out}")
    endif()
  endforeach()
  # A row that names no program is named by the check of the case files; a
  # run without that check stops, rather than pass without the row.
  set(nameless "${TESTS}/runner/no-program.json")
  run(--cases "${nameless}" --programs fixed-out-01 "--gtest_filter=Corpus.CaseFilesAreValid")
  if(NOT out MATCHES "no-program.json:5: \"usage\": give either \"program\" or \"programs\"")
    miss("Corpus.CaseFilesAreValid did not name the row without a program:\n${out}")
  endif()
  run(--cases "${nameless}" --programs fixed-out-01 "--gtest_filter=fixed_out_*")
  if(NOT status EQUAL 2 OR NOT out MATCHES "^clicorpus-cases: case file no-program.json:5: [^\n]*\n$")
    miss("a filtered run with a row without a program: status ${status}, wanted 2 and one line:\n${out}")
  endif()
elseif(PART STREQUAL "start")
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}/empty" "${WORK}/two" "${WORK}/cases")
  foreach(p IN ITEMS fixed-out-01 fixed-out-02)
    file(CREATE_LINK "${BIN}/${p}" "${WORK}/two/${p}" SYMBOLIC)
  endforeach()
  file(WRITE "${WORK}/cases/broken.json" "{\"cases\": [")
  file(COPY_FILE "${DATA}/cases/fixed-out.json" "${WORK}/cases/any-name.json")
  # Nested 100,000 deep in a comment: past the limit, read without recursion.
  string(REPEAT "[" 100000 deep)
  file(WRITE "${WORK}/cases/deep.json" "{\"cases\": [{\"name\": \"deep\", \"program\": \"fixed-out-01\",\n\"comment\": ${deep}}]}")
  file(WRITE "${WORK}/not-a-library.so" "text\n")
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
    # The cases are exported for the tools with no programs at hand.
    "0|\"program\":\"fixed-out-01\"|--bin ${WORK}/none --cases ${WORK}/cases/any-name.json --export-cases"
    "0|reads as fixed_out_01.*|--gtest_filter=fixed-out-01.*"
    # The floor: the selected cases' programs from a plain loop, timed.
    "0|programs run in |--gtest_filter=fixed_out_01.*:file_filter_01.* --floor"
    "2|clicorpus-cases: case file ${WORK}/cases/deep.json: line 2: more than 64 levels of nesting|--cases ${WORK}/cases/deep.json"
    "2|clicorpus-cases: --faults ${WORK}/none.so: no such file|--faults ${WORK}/none.so --gtest_filter=fixed_out_01.*"
    "2|clicorpus-cases: --faults ${WORK}/not-a-library.so: not a shared library|--faults ${WORK}/not-a-library.so"
    "2|clicorpus-cases: --timeout-scale must be a number above 0, up to 1000|--timeout-scale 1e300"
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
