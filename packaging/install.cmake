# What `cmake --install` puts where (GNUInstallDirs): the programs under bin,
# the files they read from their working directory (vantle4.eds, images/,
# config/) under share/vantle-utility, and for the window a desktop entry
# that starts it in that folder, with its icon in the hicolor theme.
# VANTLE_DATA_DIR comes from the top-level CMakeLists.txt.
include(GNUInstallDirs)

set(vantle_programs)
foreach(program vantle-utility canopen_runner vantle-sim vantle-cli)
  if(TARGET ${program})
    list(APPEND vantle_programs ${program})
  endif()
endforeach()

if(WIN32)
  # Windows: one folder, wherever the user installs. bin holds the programs
  # and the files they read from their working directory (bin, where the
  # Start-menu entry starts the window); config and an empty firmware folder
  # sit beside it, where the window's file dialogs open (../config,
  # ../firmware).
  install(TARGETS ${vantle_programs} RUNTIME DESTINATION bin)
  install(FILES ${PROJECT_SOURCE_DIR}/vantle4.eds DESTINATION bin)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/images DESTINATION bin)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/config DESTINATION .)
  install(DIRECTORY DESTINATION firmware)
  return()
endif()

install(TARGETS ${vantle_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/vantle4.eds DESTINATION ${VANTLE_DATA_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/images ${PROJECT_SOURCE_DIR}/config
        DESTINATION ${VANTLE_DATA_DIR})

if(TARGET vantle-utility AND UNIX AND NOT APPLE)
  include(${CMAKE_CURRENT_LIST_DIR}/png_size.cmake)
  set(icon ${PROJECT_SOURCE_DIR}/images/CorvaneIcon.png)
  vantle_png_size(${icon} icon_width icon_height)
  if(NOT icon_width EQUAL icon_height)
    message(FATAL_ERROR "${icon} is ${icon_width}x${icon_height}; a theme icon is square")
  endif()
  install(FILES ${icon}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon_width}x${icon_height}/apps
          RENAME vantle-utility.png)
  # The same picture, scalable, for menus and docks at any size.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/vantle-utility.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  # The entry's folders depend on the prefix, which is known only when
  # installing: `cmake --install --prefix` and CPack choose their own.
  install(CODE "
    set(VANTLE_DESKTOP_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/vantle-utility.desktop.in\")
    set(VANTLE_DESKTOP_STAGING \"${PROJECT_BINARY_DIR}/packaging\")
    set(VANTLE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(VANTLE_DATA_DIR \"${VANTLE_DATA_DIR}\")
    set(VANTLE_APPLICATIONS_DIR \"${CMAKE_INSTALL_DATADIR}/applications\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/install_desktop_entry.cmake\")
  ")
endif()
