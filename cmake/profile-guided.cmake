# Profile-guided builds (-DCLICORPUS_PROFILE_GUIDED=ON, with g++ or clang++).
#
# Every program is built twice in the one build folder. Its instrumented
# twin, <program>.instrumented, goes to profile/bin/ under the program's
# name; the training (toolkit/cmake/profile-train.cmake) runs every program's
# typical case and the catalogue's workloads through the runner against
# profile/bin/, which leaves the profile data in profile/ (a program's runs
# in their temporary folders write there all the same, by absolute path,
# and concurrent runs under a lock or in files of their own); then the
# program proper, in bin/, is compiled
# with that data. So one `cmake --build` trains and rebuilds, and
# `cmake --workflow --preset pgo-gcc` trains, rebuilds and checks every case.
#
# gcc names a profile after the object it was compiled to, and the two
# copies of a program are two objects: both are compiled with the same
# -dumpdir and -dumpbase, which gcc names the profile after instead
# (profile/gcda/#<build>#profile#<program>.gcda). clang's profile of a
# program is one file per process (%p: forked children and concurrent runs
# write their own), merged with llvm-profdata into profile/<program>.profdata.
# Each program's path is compiled into its twin, not taken from
# LLVM_PROFILE_FILE, so that the profiles of two programs (both with a `main`)
# never meet in one file.

option(CLICORPUS_PROFILE_WORKLOADS "Train on the catalogue's workloads as well as the typical cases" ON)
set(CLICORPUS_PROFILE_DIR "${CMAKE_BINARY_DIR}/profile")
set(CLICORPUS_PROFILE_TRAINED "${CLICORPUS_PROFILE_DIR}/training.txt")

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(CLICORPUS_PROFILE_KIND gcc)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CLICORPUS_PROFILE_KIND clang)
  get_filename_component(_clang_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
  string(REGEX MATCH "[0-9]+" _clang_major "${CMAKE_CXX_COMPILER_VERSION}")
  find_program(CLICORPUS_LLVM_PROFDATA NAMES llvm-profdata-${_clang_major} llvm-profdata HINTS "${_clang_dir}"
               DOC "llvm-profdata of the clang that builds the programs")
  if(NOT CLICORPUS_LLVM_PROFDATA)
    message(FATAL_ERROR "a profile-guided build with clang needs llvm-profdata (Debian: llvm-${_clang_major})")
  endif()
else()
  message(FATAL_ERROR "CLICORPUS_PROFILE_GUIDED: profile-guided builds are set up for g++ and clang++, not ${CMAKE_CXX_COMPILER_ID}")
endif()
if(NOT CLICORPUS_TESTS)
  message(FATAL_ERROR "CLICORPUS_PROFILE_GUIDED: the training runs cases, so it needs CLICORPUS_TESTS=ON")
endif()

# Makes `program` (built from `source`, in its family's folder) use the
# profile of its twin, and has the program and its source recorded for the
# twins. Called from the family's folder: the object depends on the
# training there alone, while the twin, added from the top folder, compiles
# the same source without that dependency.
function(clicorpus_profile_use program source)
  if(CLICORPUS_PROFILE_KIND STREQUAL "gcc")
    # Functions the training never ran are optimised as without a profile.
    target_compile_options(${program} PRIVATE -fprofile-use=${CLICORPUS_PROFILE_DIR}/gcda
                           -fprofile-partial-training -Wno-missing-profile -dumpdir profile/ -dumpbase ${program})
  else()
    target_compile_options(${program} PRIVATE -fprofile-instr-use=${CLICORPUS_PROFILE_DIR}/${program}.profdata
                           -Wno-profile-instr-unprofiled)
  endif()
  set_property(SOURCE "${source}" APPEND PROPERTY OBJECT_DEPENDS "${CLICORPUS_PROFILE_TRAINED}")
  add_dependencies(${program} clicorpus-profile-training)
  set_property(GLOBAL APPEND PROPERTY CLICORPUS_PROFILE_SOURCES "${program}=${source}")
endfunction()

# Adds the instrumented twin of every program recorded above; from the top folder.
function(clicorpus_profile_twins)
  get_property(pairs GLOBAL PROPERTY CLICORPUS_PROFILE_SOURCES)
  foreach(pair IN LISTS pairs)
    string(REGEX REPLACE "=.*" "" program "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" source "${pair}")
    set(twin ${program}.instrumented)
    add_executable(${twin} "${source}")
    target_compile_options(${twin} PRIVATE ${CLICORPUS_WARNINGS})
    target_link_options(${twin} PRIVATE -Wl,--as-needed)
    set_target_properties(${twin} PROPERTIES OUTPUT_NAME ${program}
                                             RUNTIME_OUTPUT_DIRECTORY "${CLICORPUS_PROFILE_DIR}/bin")
    if(CLICORPUS_PROFILE_KIND STREQUAL "gcc")
      target_compile_options(${twin} PRIVATE -fprofile-generate=${CLICORPUS_PROFILE_DIR}/gcda
                             -dumpdir profile/ -dumpbase ${program})
      target_link_options(${twin} PRIVATE -fprofile-generate)
    else()
      set(generate -fprofile-instr-generate=${CLICORPUS_PROFILE_DIR}/raw/${program}/%p.profraw)
      target_compile_options(${twin} PRIVATE ${generate})
      target_link_options(${twin} PRIVATE ${generate})
    endif()
    list(APPEND twins ${twin})
  endforeach()
  set(CLICORPUS_PROFILE_TWINS ${twins} PARENT_SCOPE)
endfunction()

# The training: every twin's typical case and workload (see
# toolkit/cmake/profile-train.cmake) through the runner; its report, profile/training.txt, names the programs
# that left no profile data. From the top folder, once the runner exists.
function(clicorpus_profile_training)
  get_property(pairs GLOBAL PROPERTY CLICORPUS_PROFILE_SOURCES)
  list(TRANSFORM pairs REPLACE "=.*" "" OUTPUT_VARIABLE programs)
  string(REPLACE ";" "," programs "${programs}")
  add_custom_command(OUTPUT "${CLICORPUS_PROFILE_TRAINED}"
    COMMAND ${CMAKE_COMMAND} -DKIND=${CLICORPUS_PROFILE_KIND} -DRUNNER=$<TARGET_FILE:clicorpus-cases>
            -DBIN=${CLICORPUS_PROFILE_DIR}/bin -DDIR=${CLICORPUS_PROFILE_DIR} -DPROGRAMS=${programs}
            -DPROFDATA=${CLICORPUS_LLVM_PROFDATA} -DTIMEOUT_SCALE=${CLICORPUS_TEST_TIMEOUT_SCALE}
            -DWORKLOADS=${CLICORPUS_PROFILE_WORKLOADS}
            -DOUTPUT=${CLICORPUS_PROFILE_TRAINED} -P ${CMAKE_SOURCE_DIR}/toolkit/cmake/profile-train.cmake
    DEPENDS ${CLICORPUS_PROFILE_TWINS} clicorpus-cases "${CMAKE_SOURCE_DIR}/toolkit/cmake/profile-train.cmake"
            "${CMAKE_SOURCE_DIR}/toolkit/clicorpus/measure.py"
            "${CMAKE_SOURCE_DIR}/data/catalogue.json"
    COMMENT "Training the instrumented programs (profile/training.txt names those left without profile data)"
    USES_TERMINAL)
  add_custom_target(clicorpus-profile-training DEPENDS "${CLICORPUS_PROFILE_TRAINED}")
endfunction()
