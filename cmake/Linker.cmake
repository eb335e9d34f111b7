# VX_LINKER: the linker the compiler driver runs (-fuse-ld=). Linking is
# mostly copying debug info, and binutils' gold does that about three times
# as fast as its default ld.bfd for our test programs; lld (package lld)
# a little faster still. Empty: the compiler's default. A linker the
# compiler cannot use is reported and left out rather than failing the build.
set(VX_LINKER gold CACHE STRING "Linker for -fuse-ld= (gold, lld, bfd; empty for the compiler's default)")

if(NOT VX_LINKER STREQUAL "")
  include(CheckLinkerFlag)
  string(MAKE_C_IDENTIFIER "VX_LINKER_${VX_LINKER}_WORKS" _vx_linker_check)
  check_linker_flag(CXX -fuse-ld=${VX_LINKER} ${_vx_linker_check})
  if(${_vx_linker_check})
    add_link_options(-fuse-ld=${VX_LINKER})
    message(STATUS "Linker: ${VX_LINKER}")
  else()
    message(WARNING "Linker: -fuse-ld=${VX_LINKER} does not work with ${CMAKE_CXX_COMPILER}; "
                    "using the compiler's default. Pass -DVX_LINKER= to silence this.")
  endif()
endif()
