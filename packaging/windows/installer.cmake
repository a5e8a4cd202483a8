# The Windows setup program, made with NSIS (Debian's nsis package):
# the windows_installer target installs the build into a staging folder,
# lists its files for the installer and the uninstaller (file_lists.cmake),
# compiles vantle-utility.nsi into VANTLE_SETUP in the build folder, and
# makes the zip of the same tree with CPack (package.cmake names it).
# Included from package.cmake, which sets the zip's CPack variables.
find_program(VANTLE_MAKENSIS makensis)
if(NOT VANTLE_MAKENSIS)
  message(WARNING "makensis not found (Debian package nsis): no windows_installer target")
  return()
endif()

set(VANTLE_SETUP ${PROJECT_BINARY_DIR}/vantle-utility-${PROJECT_VERSION}-setup.exe)
set(VANTLE_ZIP ${PROJECT_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME}.zip)
set(vantle_staging ${PROJECT_BINARY_DIR}/packaging/windows/staging)
set(vantle_lists ${PROJECT_BINARY_DIR}/packaging/windows)

# Made again when a program, a file it reads or the packaging changes.
file(GLOB_RECURSE vantle_packaged_files CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/images/* ${PROJECT_SOURCE_DIR}/config/*)
add_custom_command(OUTPUT ${VANTLE_SETUP} ${VANTLE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${vantle_staging}
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${vantle_staging} --strip
  COMMAND ${CMAKE_COMMAND} -DSTAGING=${vantle_staging} -DFILES=${vantle_lists}/files.nsh
          -DREMOVALS=${vantle_lists}/removals.nsh -P ${CMAKE_CURRENT_LIST_DIR}/file_lists.cmake
  COMMAND ${VANTLE_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${PROJECT_VERSION}
          -DFILES=${vantle_lists}/files.nsh -DREMOVALS=${vantle_lists}/removals.nsh
          -DOUTFILE=${VANTLE_SETUP} ${CMAKE_CURRENT_LIST_DIR}/vantle-utility.nsi
  COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  DEPENDS ${vantle_programs} ${PROJECT_SOURCE_DIR}/vantle4.eds ${vantle_packaged_files}
          ${CMAKE_CURRENT_LIST_DIR}/vantle-utility.nsi ${CMAKE_CURRENT_LIST_DIR}/file_lists.cmake
          ${CMAKE_CURRENT_LIST_DIR}/../install.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Windows setup program and zip"
  VERBATIM)
add_custom_target(windows_installer DEPENDS ${VANTLE_SETUP} ${VANTLE_ZIP})
