# Run by the windows_installer target (cmake -P): writes the setup program's
# file lists from the staged installation, so that the uninstaller removes
# exactly what the installer wrote.
#   STAGING   the tree `cmake --install` made
#   FILES     the installer's list to write: SetOutPath for each folder (an
#             empty one too), File for each file
#   REMOVALS  the uninstaller's: Delete for each file, then RMDir for each
#             folder, inner ones first (RMDir leaves a folder that is not
#             empty)

foreach(var STAGING FILES REMOVALS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "file_lists.cmake needs -D${var}=...")
  endif()
endforeach()

# An NSIS string in double quotes: $ is its only special character there
# (Windows names hold no double quote).
function(nsis_string text out)
  string(REPLACE "$" "$$" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The installed place of a path relative to the staged tree, as an NSIS
# string.
function(installed_path relative out)
  string(REPLACE "$" "$$" relative "${relative}")
  string(REPLACE "/" "\\" relative "${relative}")
  if(relative STREQUAL "")
    set(${out} "\"$INSTDIR\"" PARENT_SCOPE)
  else()
    set(${out} "\"$INSTDIR\\${relative}\"" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${STAGING}" "${STAGING}/*")
list(SORT entries)
set(folders "")
set(files "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${STAGING}/${entry}")
    list(APPEND folders "${entry}")
  else()
    list(APPEND files "${entry}")
  endif()
endforeach()
if(NOT files)
  message(FATAL_ERROR "${STAGING} holds no files")
endif()

set(install "; Written by file_lists.cmake from ${STAGING}.\n")
foreach(folder IN ITEMS "" LISTS folders)
  installed_path("${folder}" target)
  set(install "${install}SetOutPath ${target}\n")
  foreach(file IN LISTS files)
    get_filename_component(parent "${file}" DIRECTORY)
    if(parent STREQUAL folder)
      nsis_string("${STAGING}/${file}" source)
      set(install "${install}File ${source}\n")
    endif()
  endforeach()
endforeach()

set(removals "; Written by file_lists.cmake from ${STAGING}.\n")
foreach(file IN LISTS files)
  installed_path("${file}" target)
  set(removals "${removals}Delete ${target}\n")
endforeach()
list(REVERSE folders)
foreach(folder IN LISTS folders)
  installed_path("${folder}" target)
  set(removals "${removals}RMDir ${target}\n")
endforeach()

file(WRITE "${FILES}" "${install}")
file(WRITE "${REMOVALS}" "${removals}")
