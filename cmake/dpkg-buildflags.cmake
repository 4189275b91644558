# Builds with the compiler and linker flags that Debian's dpkg-buildflags
# gives a package, with the features that DEB_BUILD_MAINT_OPTIONS in the
# environment asks for (the hardened preset sets hardening=+all), as they
# are on the build machine: nothing here copies a flag by hand.
# CMake has no preprocessor flags of its own: CPPFLAGS go with CXXFLAGS.
#   DEB_BUILD_MAINT_OPTIONS=hardening=+all cmake -DCMAKE_TOOLCHAIN_FILE=cmake/dpkg-buildflags.cmake ...
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  # From the source folder, so that the folder dpkg-buildflags maps out
  # (-ffile-prefix-map=<folder>=.) is the source's.
  execute_process(COMMAND dpkg-buildflags --get ${kind} WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}/.."
                  OUTPUT_VARIABLE dpkg_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (Debian: package dpkg-dev)")
  endif()
endforeach()
set(CMAKE_CXX_FLAGS_INIT "${dpkg_CPPFLAGS} ${dpkg_CXXFLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${dpkg_LDFLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${dpkg_LDFLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${dpkg_LDFLAGS}")
