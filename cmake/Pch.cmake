# Precompiled headers. The toolkit's headers, and gtest's in the tests, are
# most of what the compiler reads for one of our sources, so each set is
# compiled once and reused by every target of its kind:
#   base     the layers below the GUI (no GUI header: see plkutil, norvcode)
#   gui      the application's libraries
#   test     the unit tests
#   guitest  the tests of the windows
# vx_precompile(target KIND) gives a target its kind's set.
#
# GCC takes a precompiled header only when it was made with the same code
# model (-fPIC for libraries, -fPIE for programs) and the same definitions of
# the macros the headers look at; otherwise it reads the headers as usual and
# -Winvalid-pch says so. Loading the header also restores the macros of the
# command line that made it, so each set is made by a target of its own that
# has nothing but the flags all its users share, never by one of the users.
#
# GCC only: clang rejects a header made with other command-line macros
# outright, and the fuzz build, the one clang build, is small.
option(VX_PCH "Precompile the toolkit's and gtest's headers" ON)

set(_vx_pch_on OFF)
if(VX_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VX_FUZZ)
  set(_vx_pch_on ON)
endif()

set(_vx_pch_std
  <algorithm> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <deque> <functional> <map>
  <memory> <mutex> <string> <thread> <utility> <vector>)
set(_vx_pch_base_headers ${_vx_pch_std}
  <wx/string.h> <wx/log.h> <wx/intl.h> <wx/utils.h> <wx/strconv.h> <wx/mstream.h> <wx/thread.h>)
set(_vx_pch_gui_headers ${_vx_pch_base_headers}
  <wx/app.h> <wx/event.h> <wx/window.h> <wx/toplevel.h> <wx/frame.h> <wx/dialog.h> <wx/panel.h> <wx/sizer.h>
  <wx/button.h> <wx/stattext.h> <wx/textctrl.h> <wx/msgdlg.h> <wx/menu.h> <wx/timer.h> <wx/weakref.h>
  <wx/config.h> <wx/filename.h> <wx/datetime.h> <wx/image.h> <wx/socket.h> <wx/taskbar.h>
  <wx/html/htmlwin.h> <wx/html/htmlcell.h>)
set(_vx_pch_test_headers ${_vx_pch_base_headers}
  <gtest/gtest.h> <wx/filename.h> <wx/ffile.h> <wx/app.h> <wx/init.h>)
set(_vx_pch_guitest_headers ${_vx_pch_gui_headers}
  <gtest/gtest.h> <wx/ffile.h> <wx/init.h>)

# _vx_pch_owner(KIND LIBS...): the target that makes KIND's header, from an
# empty source, linked to LIBS only for their flags. Libraries' sets are
# compiled as position-independent code, programs' as position-independent
# executables, as their users are.
function(_vx_pch_owner kind)
  set(owner vx_pch_${kind})
  set(source ${CMAKE_BINARY_DIR}/vx-pch/${kind}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Makes the precompiled header of the ${kind} targets (cmake/Pch.cmake).\n")
  endif()
  add_library(${owner} OBJECT ${source})
  target_link_libraries(${owner} PRIVATE ${ARGN})
  if(kind MATCHES "test$")
    set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${owner} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  else()
    set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  set(headers "")
  foreach(header IN LISTS _vx_pch_${kind}_headers)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${owner} PRIVATE ${headers})
  target_compile_options(${owner} PRIVATE -Winvalid-pch)
endfunction()

function(vx_precompile target kind)
  if(NOT _vx_pch_on)
    return()
  endif()
  if(NOT kind MATCHES "^(base|gui|test|guitest)$")
    message(FATAL_ERROR "vx_precompile: no header set '${kind}'")
  endif()
  if(NOT TARGET vx_pch_${kind})
    if(kind STREQUAL "base")
      _vx_pch_owner(base wx::net Threads::Threads)
    elseif(kind STREQUAL "gui")
      _vx_pch_owner(gui wx::gui Threads::Threads)
    elseif(kind STREQUAL "test")
      _vx_pch_owner(test wx::net GTest::gtest Threads::Threads)
    else()
      _vx_pch_owner(guitest wx::gui GTest::gtest Threads::Threads)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM vx_pch_${kind})
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()
