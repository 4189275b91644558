# Writes OUTPUT, a JSON file naming the functions each program imports (its
# undefined dynamic symbols, without their versions), from the output of
# `nm -D --undefined-only` for each program, one file per program named
# <program>.nm, listed one a line, in order, in the file FRAGMENTS. The
# build makes each of those files when its program is linked, so that a
# rebuilt program costs one nm and this cheap join.
#   cmake -DFRAGMENTS=... -DOUTPUT=... -P imports.cmake
file(STRINGS "${FRAGMENTS}" fragments)
set(entries "")
foreach(fragment IN LISTS fragments)
  file(READ "${fragment}" symbols)
  string(REGEX MATCHALL "U [A-Za-z0-9_]+" names "${symbols}")
  list(TRANSFORM names REPLACE "^U " "")
  # Left out: the start-up and transactional-memory hooks every program has, and
# the sanitizer runtimes' own entry points (a sanitize build imports them).
list(FILTER names EXCLUDE REGEX "^(_ITM_|__gmon_start__|__cxa_finalize|__libc_start_main|__(asan|ubsan|lsan|msan|sanitizer)_)")
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  list(JOIN names "\", \"" joined)
  get_filename_component(name "${fragment}" NAME_WE)
  if(joined STREQUAL "")
    string(APPEND entries "  {\"name\": \"${name}\", \"imports\": []},\n")
  else()
    string(APPEND entries "  {\"name\": \"${name}\", \"imports\": [\"${joined}\"]},\n")
  endif()
endforeach()
string(REGEX REPLACE ",\n$" "\n" entries "${entries}")
file(WRITE "${OUTPUT}.tmp" "{\"programs\": [\n${entries}]}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
