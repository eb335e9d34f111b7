# Runs at install time (from packaging/CMakeLists.txt), when
# CMAKE_INSTALL_PREFIX is the final prefix; DESTDIR, if set, is added by
# file(INSTALL). The work folder is one per destination, as a package build
# and a plain install of one build tree may run at the same time.
set(VX_INSTALLED_BINARY "${CMAKE_INSTALL_PREFIX}/bin/vx417wifi-utility")
# Exec's quoting (Desktop Entry Specification): a path with a reserved
# character goes in double quotes, with \ " ` $ escaped by a backslash;
# then the value's own escape doubles every backslash, and % is written %%.
if(VX_INSTALLED_BINARY MATCHES "[] \t\n\"'\\><~|&;$*?#()`[]")
  string(REGEX REPLACE "([\\\"`$])" "\\\\\\1" _vx_quoted "${VX_INSTALLED_BINARY}")
  string(REPLACE "\\" "\\\\" _vx_quoted "${_vx_quoted}")
  set(VX_INSTALLED_BINARY "\"${_vx_quoted}\"")
endif()
string(REPLACE "%" "%%" VX_INSTALLED_BINARY "${VX_INSTALLED_BINARY}")
string(SHA1 _vx_dest "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(_vx_work "${VX_ENTRY_WORK}/${_vx_dest}")
configure_file("${VX_ENTRY_SOURCES}/vx417wifi-utility.desktop.in"
               "${_vx_work}/applications/vx417wifi-utility.desktop" @ONLY)
configure_file("${VX_ENTRY_SOURCES}/vx417wifi-utility-autostart.desktop.in"
               "${_vx_work}/autostart/vx417wifi-utility.desktop" @ONLY)
# The menu entry goes where desktops look for applications. The autostart
# entry is only offered: installed system-wide (/etc/xdg/autostart) it would
# start the utility for every user of the machine, and a user could only
# switch it off again, so each user who wants it copies it into
# ~/.config/autostart.
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${_vx_work}/applications/vx417wifi-utility.desktop")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/vx417wifi-utility/autostart" TYPE FILE
     FILES "${_vx_work}/autostart/vx417wifi-utility.desktop")
