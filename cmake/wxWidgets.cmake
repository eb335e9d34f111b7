# Imported targets for the two halves of wxWidgets we link against:
#   wx::base  - wxBase only (events, threads, streams, logging); no display needed
#   wx::net   - wxBase with its socket classes (datagram sockets, IPv4 addresses)
#   wx::gui   - everything the windows need (core, adv, html, net, xml, qa)
find_program(WX_CONFIG wx-config REQUIRED)

function(_vx_wx_target name libs)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${libs}
                  OUTPUT_VARIABLE _cflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG} --libs ${libs}
                  OUTPUT_VARIABLE _libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(_cflags UNIX_COMMAND "${_cflags}")
  separate_arguments(_libs UNIX_COMMAND "${_libs}")
  set(_incs "")
  set(_defs "")
  set(_opts "")
  foreach(f IN LISTS _cflags)
    if(f MATCHES "^-I(.*)")
      list(APPEND _incs "${CMAKE_MATCH_1}")
    elseif(f MATCHES "^-DwxUSE_GUI=0$")
      # Dropped on purpose: base-only libraries end up in the GUI program too,
      # and the define must not leak into its translation units.
    elseif(f MATCHES "^-D(.*)")
      list(APPEND _defs "${CMAKE_MATCH_1}")
    else()
      list(APPEND _opts "${f}")
    endif()
  endforeach()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_incs}"
    INTERFACE_COMPILE_DEFINITIONS "${_defs}"
    INTERFACE_COMPILE_OPTIONS "${_opts}"
    INTERFACE_LINK_LIBRARIES "${_libs}")
endfunction()

_vx_wx_target(wx::base "base")
_vx_wx_target(wx::net "net,base")
_vx_wx_target(wx::gui "core,base,adv,html,net,xml,qa")
