# Optimised builds take the flags every Debian package is built with, as
# `dpkg-buildflags` gives them: _FORTIFY_SOURCE, the stack protector, format
# checks, and a read-only relocation table bound at start (relro, bind-now). The
# build type still decides optimisation and debug information, so -O and -g are
# left out. Debug and sanitizer builds keep their own flags: _FORTIFY_SOURCE needs
# optimisation, and the sanitizers check more than it does.
#
# DEB_BUILD_MAINT_OPTIONS chooses the features as it does for a Debian package;
# unset, it is hardening=+all. -DTRIVOT_DEB_BUILDFLAGS=OFF builds without them.
option(TRIVOT_DEB_BUILDFLAGS "Optimised builds take the compiler and linker flags of dpkg-buildflags" ON)

# Every executable is position independent, so the loader can place it anywhere.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(DPKG_BUILDFLAGS)
if(TRIVOT_DEB_BUILDFLAGS AND DPKG_BUILDFLAGS AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
    set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
  else()
    set(maint_options "hardening=+all")
  endif()
  set(trivot_deb_flags)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # From the source folder, so that -ffile-prefix-map maps it to ".".
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maint_options}" ${DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed; -DTRIVOT_DEB_BUILDFLAGS=OFF builds without it")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O.*)$")
    if(kind STREQUAL LDFLAGS)
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
    list(APPEND trivot_deb_flags ${flags})
  endforeach()
  list(JOIN trivot_deb_flags " " trivot_deb_flags)
  message(STATUS "Flags of dpkg-buildflags (${maint_options}): ${trivot_deb_flags}")
endif()
