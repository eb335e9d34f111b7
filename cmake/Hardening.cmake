# VX_HARDENING: the hardening Debian builds its packages with, taken from
# dpkg-buildflags (DEB_BUILD_MAINT_OPTIONS=hardening=+all) rather than
# written out here, so that the flags follow the distribution: fortified libc
# calls, stack protector, format checks, read-only relocations bound at load
# time (relro, now). PIE is the compiler's default on Debian and is asked for
# here as well (CMAKE_POSITION_INDEPENDENT_CODE, check_pie_supported).
#
# Only the hardening part of dpkg-buildflags' answer is taken: the flags that
# hardening=+all adds over hardening=-all. Its -g -O2 and the rest stay the
# build type's. Fortification needs an optimising build: a Debug build (-O0)
# gets everything else. Off for sanitizer and fuzz builds, whose runtimes
# replace the very calls that fortification checks.
option(VX_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)

if(NOT VX_HARDENING)
  return()
endif()
if(NOT VX_SANITIZE STREQUAL "" OR VX_FUZZ)
  message(STATUS "Hardening: off in a sanitizer or fuzz build")
  return()
endif()
find_program(VX_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VX_DPKG_BUILDFLAGS)
  message(WARNING "Hardening: dpkg-buildflags not found (Debian package dpkg-dev); building without it. "
                  "Pass -DVX_HARDENING=OFF to silence this.")
  return()
endif()
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

# The flags of one variable that hardening=+all adds.
function(_vx_hardening_flags variable out)
  foreach(mode IN ITEMS +all -all)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${mode} DEB_CFLAGS_MAINT_APPEND=
              DEB_CXXFLAGS_MAINT_APPEND= DEB_LDFLAGS_MAINT_APPEND= DEB_CPPFLAGS_MAINT_APPEND=
              ${VX_DPKG_BUILDFLAGS} --get ${variable}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "Hardening: dpkg-buildflags --get ${variable} failed (${result})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(flags_${mode} ${flags})
  endforeach()
  set(added "")
  foreach(flag IN LISTS flags_+all)
    if(NOT flag IN_LIST flags_-all)
      list(APPEND added ${flag})
    endif()
  endforeach()
  set(${out} ${added} PARENT_SCOPE)
endfunction()

_vx_hardening_flags(CPPFLAGS VX_HARDENING_CPPFLAGS)
_vx_hardening_flags(CFLAGS VX_HARDENING_CFLAGS)
_vx_hardening_flags(CXXFLAGS VX_HARDENING_CXXFLAGS)
_vx_hardening_flags(LDFLAGS VX_HARDENING_LDFLAGS)

set(_vx_optimising $<NOT:$<CONFIG:Debug>>)
foreach(flag IN LISTS VX_HARDENING_CPPFLAGS)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options($<${_vx_optimising}:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
foreach(flag IN LISTS VX_HARDENING_CFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag IN LISTS VX_HARDENING_CXXFLAGS)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
add_link_options(${VX_HARDENING_LDFLAGS})
message(STATUS "Hardening: ${VX_HARDENING_CPPFLAGS} ${VX_HARDENING_CXXFLAGS} ${VX_HARDENING_LDFLAGS}")
