# The Debian package: cpack -G DEB in the build tree (or the vx-deb target)
# gives vx417wifi-utility_<version>-<release>_<arch>.deb. Its dependencies
# come from dpkg-shlibdeps, so they name the libraries the program was
# linked against on the build machine.
set(VX_PACKAGE_MAINTAINER "VX-417wifi Config Utility developers <maintainers@vx417wifi-utility.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vx417wifi-utility)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration utility for the VX-417wifi diagnostic interface")
set(CPACK_PACKAGE_DESCRIPTION
"The VX-417wifi is a WiFi diagnostic interface for motorcycles. This
status-area utility finds the interfaces on the local network, shows the
one plugged in on USB, sets up its WiFi, registers it with the maker's
service, checks for and installs firmware updates, and runs WiFi tests.
.
The command line vx417ctl does the same jobs without a display, for
workshops, set-up over SSH and scripts (with JSON output).
.
The package also holds a menu entry, an autostart entry for users to
copy into ~/.config/autostart, and a udev rule that lets the user logged
in at the seat open the interface without root.")
# Installed with DESTDIR, so that the install step sees the real prefix
# (the menu entries name the program by its full path).
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The toolkit's own German texts, and the opener of the default browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "wx3.2-i18n, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

add_custom_target(vx-deb
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Building the Debian package"
  VERBATIM)
