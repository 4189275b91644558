# Writes OUTPUT, a JSON file naming the functions each program imports (its
# undefined dynamic symbols, without their versions), from the program files
# listed one a line in PROGRAMS, read with NM.
#   cmake -DNM=... -DPROGRAMS=... -DOUTPUT=... -P imports.cmake
file(STRINGS "${PROGRAMS}" files)
list(SORT files)
set(entries "")
foreach(file IN LISTS files)
  execute_process(COMMAND "${NM}" -D --undefined-only "${file}" OUTPUT_VARIABLE symbols ERROR_VARIABLE errors
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}: ${errors}")
  endif()
  # A statically linked program has no dynamic symbols (nm says "no
  # symbols"): it imports nothing.
  if(NOT errors MATCHES "^([^\n]*: no symbols\n)?$")
    message(WARNING "${NM} on ${file}: ${errors}")
  endif()
  string(REGEX MATCHALL "U [A-Za-z0-9_]+" names "${symbols}")
  list(TRANSFORM names REPLACE "^U " "")
  list(FILTER names EXCLUDE REGEX "^(_ITM_|__gmon_start__|__cxa_finalize|__libc_start_main)")
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  list(JOIN names "\", \"" joined)
  get_filename_component(name "${file}" NAME)
  if(joined STREQUAL "")
    string(APPEND entries "  {\"name\": \"${name}\", \"imports\": []},\n")
  else()
    string(APPEND entries "  {\"name\": \"${name}\", \"imports\": [\"${joined}\"]},\n")
  endif()
endforeach()
string(REGEX REPLACE ",\n$" "\n" entries "${entries}")
file(WRITE "${OUTPUT}" "{\"programs\": [\n${entries}]}\n")
