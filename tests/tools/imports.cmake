# The C library functions the built programs import: their undefined
# dynamic symbols, without versions. Two steps, so that a rebuilt program
# costs one nm and the rest is a cheap merge:
#
#   cmake -DNM=... -DPROGRAM=<file> -DOUTPUT=<fragment> -P imports.cmake
#       writes the fragment of one program, its entry on one line;
#   cmake -DFRAGMENTS=<list file> -DOUTPUT=<json> -P imports.cmake
#       joins the fragments named one a line in the list file, in its order,
#       into {"programs": [...]}.
# Each writes a temporary file and renames it into place.
if(DEFINED PROGRAM)
  execute_process(COMMAND "${NM}" -D --undefined-only "${PROGRAM}" OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${PROGRAM}")
  endif()
  string(REGEX MATCHALL "U [A-Za-z0-9_]+" names "${symbols}")
  list(TRANSFORM names REPLACE "^U " "")
  list(FILTER names EXCLUDE REGEX "^(_ITM_|__gmon_start__|__cxa_finalize|__libc_start_main)")
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  list(JOIN names "\", \"" joined)
  get_filename_component(name "${PROGRAM}" NAME)
  if(joined STREQUAL "")
    set(entry "  {\"name\": \"${name}\", \"imports\": []}")
  else()
    set(entry "  {\"name\": \"${name}\", \"imports\": [\"${joined}\"]}")
  endif()
  file(WRITE "${OUTPUT}.tmp" "${entry}\n")
elseif(DEFINED FRAGMENTS)
  file(STRINGS "${FRAGMENTS}" fragments)
  set(entries "")
  foreach(fragment IN LISTS fragments)
    file(READ "${fragment}" entry)
    string(APPEND entries "${entry}")
  endforeach()
  string(REGEX REPLACE "}\n  {" "},\n  {" entries "${entries}")
  file(WRITE "${OUTPUT}.tmp" "{\"programs\": [\n${entries}]}\n")
else()
  message(FATAL_ERROR "imports.cmake: give -DPROGRAM=... or -DFRAGMENTS=...")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
