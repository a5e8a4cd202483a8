# The Debian package: `cpack -G DEB` in the build tree gives
# vantle-utility_<version>_<architecture>.deb, installing under /usr what
# install.cmake names.
set(CPACK_PACKAGE_NAME vantle-utility)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Set up, test and calibrate Vantle servo drives on a CAN bus")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program with which technicians scan a CANopen bus, pick a Vantle
servo-drive module, change its node ID, watch a live monitor, run quick motion
tests, load CSV configuration scripts, update firmware and run calibrations.
A built-in simulated controller (vantle-utility --simulate) makes all of it
usable without hardware. Also holds vantle-cli, the same procedures from the
command line for benches and production lines, canopen_runner, the
configuration script runner, and vantle-sim, simulated controllers behind a
socketcand server.")
set(VANTLE_PACKAGE_MAINTAINER "Vantle Utility developers <vantle-utility@corvane.example>"
    CACHE STRING "The Debian package's Maintainer field: Name <address>")
set(CPACK_PACKAGE_CONTACT "${VANTLE_PACKAGE_MAINTAINER}")

# Windows: `cpack` makes a zip of the installed tree, and the
# windows_installer target the setup program beside it.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vantle-utility-${PROJECT_VERSION}-windows)
  set(CPACK_STRIP_FILES ON)
  # Before include(CPack), which leaves CPACK_PACKAGE_FILE_NAME set to the
  # source package's name.
  include(${CMAKE_CURRENT_LIST_DIR}/windows/installer.cmake)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
# Install into the staging tree through DESTDIR with the real prefix, so
# that the desktop entry, written at install time, names /usr and not the
# staging tree.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTLE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The firmware update runs the flashing script with python3 unless told
# otherwise.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The run-time libraries: from the programs themselves where dpkg-shlibdeps
# can tell, else the Debian 12 packages of the libraries we link (gmpxx
# included, although linking with --as-needed leaves it out).
find_program(VANTLE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VANTLE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libwxgtk3.2-1, libwxbase3.2-1, libgmp10, libgmpxx4ldbl, libfmt9, libstdc++6, libgcc-s1, libc6")
endif()

include(CPack)
