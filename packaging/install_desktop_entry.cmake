# Runs at install time, from install(CODE) in install.cmake: writes the
# window's desktop entry for the prefix this installation goes to (the one
# `cmake --install --prefix` or CPack gives), so that the entry starts the
# program in its data folder, where it reads its files.
#
# Set by the caller: VANTLE_DESKTOP_TEMPLATE, VANTLE_DESKTOP_STAGING (a
# folder of the build tree), and VANTLE_BINDIR, VANTLE_DATA_DIR and
# VANTLE_APPLICATIONS_DIR, each absolute or relative to the prefix.

function(vantle_full_path dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# Escapes of the desktop entry's string values.
function(vantle_desktop_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One argument of the Exec key: quoted when it holds anything but plain path
# characters (a prefix with a space), with the characters that quoting
# reserves escaped.
function(vantle_exec_argument text out)
  string(REPLACE "%" "%%" text "${text}")
  if(text MATCHES "[^-A-Za-z0-9/._+,:@=%]")
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "`" "\\`" text "${text}")
    string(REPLACE "$" "\\$" text "${text}")
    set(text "\"${text}\"")
  endif()
  vantle_desktop_string("${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

vantle_full_path("${VANTLE_BINDIR}" vantle_bindir)
vantle_full_path("${VANTLE_DATA_DIR}" vantle_datadir)
vantle_full_path("${VANTLE_APPLICATIONS_DIR}" vantle_applicationsdir)
vantle_exec_argument("${vantle_bindir}/vantle-utility" VANTLE_DESKTOP_EXEC)
vantle_desktop_string("${vantle_datadir}" VANTLE_DESKTOP_PATH)

# One staged copy per prefix: two installations from one build tree at once
# (cmake --install and CPack) do not write the same file.
string(MD5 vantle_prefix_key "${CMAKE_INSTALL_PREFIX}")
set(vantle_staged "${VANTLE_DESKTOP_STAGING}/${vantle_prefix_key}/vantle-utility.desktop")
configure_file("${VANTLE_DESKTOP_TEMPLATE}" "${vantle_staged}" @ONLY)
file(INSTALL DESTINATION "${vantle_applicationsdir}" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${vantle_staged}")
