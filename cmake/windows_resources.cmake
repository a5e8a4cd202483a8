# vantle_windows_resources(TARGET DESCRIPTION [WX]): on Windows, gives a
# program its manifest (UTF-8 as the ANSI code page, common controls 6, run
# as the invoking user) and its version resource. WX: the window, whose
# resources also take wxWidgets' own (wx/msw/wx.rc) without its manifest.
function(vantle_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "WX" "" "" ${ARGN})
  set(VANTLE_RESOURCE_NAME ${target})
  set(VANTLE_RESOURCE_DESCRIPTION "${description}")
  set(dir ${PROJECT_BINARY_DIR}/windows-resources/${target})
  set(VANTLE_RESOURCE_MANIFEST ${dir}/program.manifest)
  set(VANTLE_RESOURCE_PRELUDE "")
  if(R_WX)
    set(VANTLE_RESOURCE_PRELUDE "#define wxUSE_NO_MANIFEST 1\n#include \"wx/msw/wx.rc\"")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in ${dir}/program.manifest @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${dir}/program.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/program.rc)
endfunction()
