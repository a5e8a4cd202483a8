# What Debian expects beside the programs: the copyright file and a changelog
# under share/doc/vantle-utility, and a manual page for each program, all
# compressed as Debian compresses them (gzip -9n: no name, no time stamp).
# The pages of the window, vantle-sim and vantle-cli are made at build time from
# their --help and --version by help2man; the runner's is written by hand,
# since it describes the script format, which --help only points to.
# Not on Windows, which has no manual pages; help2man would also have to run
# the cross-built programs.
if(WIN32)
  return()
endif()

find_program(VANTLE_GZIP gzip REQUIRED)
find_program(VANTLE_HELP2MAN help2man)

set(vantle_doc_dir ${PROJECT_BINARY_DIR}/packaging/doc)
file(MAKE_DIRECTORY ${vantle_doc_dir})

configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${vantle_doc_dir}/changelog @ONLY)
execute_process(COMMAND ${VANTLE_GZIP} -9nf ${vantle_doc_dir}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${vantle_doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantle-utility)

set(vantle_man_pages)
set(vantle_man_names
    "vantle-utility=set up, test and calibrate Vantle servo drives on a CAN bus"
    "vantle-sim=simulated Vantle controllers behind a socketcand server"
    "vantle-cli=the Vantle Utility's procedures from the command line")
foreach(entry IN LISTS vantle_man_names)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} program)
  math(EXPR eq "${eq} + 1")
  string(SUBSTRING "${entry}" ${eq} -1 summary)
  if(NOT TARGET ${program})
    continue()
  endif()
  if(NOT VANTLE_HELP2MAN)
    message(WARNING "help2man not found (scripts/install-deps.sh installs it): no manual page for ${program}")
    continue()
  endif()
  set(page ${vantle_doc_dir}/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${VANTLE_HELP2MAN} --no-info --section=1 --name=${summary} --output=${page}
            $<TARGET_FILE:${program}>
    COMMAND ${VANTLE_GZIP} -9nf ${page}
    DEPENDS ${program}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND vantle_man_pages ${page}.gz)
endforeach()
if(TARGET canopen_runner)
  set(page ${vantle_doc_dir}/canopen_runner.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/canopen_runner.1 ${page}
    COMMAND ${VANTLE_GZIP} -9nf ${page}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/canopen_runner.1
    VERBATIM)
  list(APPEND vantle_man_pages ${page}.gz)
endif()
add_custom_target(vantle_man_pages ALL DEPENDS ${vantle_man_pages})
install(FILES ${vantle_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
