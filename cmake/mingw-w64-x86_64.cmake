# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (the POSIX
# thread model, which std::thread and std::mutex need). The Windows libraries
# come from scripts/windows-deps.sh; its cache folder is VANTLE_WINDOWS_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(VANTLE_WINDOWS_DEPS "$ENV{VANTLE_WINDOWS_DEPS}" CACHE PATH
    "Folder of the Windows libraries built by scripts/windows-deps.sh")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VANTLE_WINDOWS_DEPS})
set(CMAKE_PREFIX_PATH ${VANTLE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through wine; ctest and gtest_discover_tests use this.
find_program(VANTLE_WINE NAMES wine wine64)
if(VANTLE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTLE_WINE})
endif()

# One self-contained program each: no libstdc++, libgcc or winpthread DLLs to
# ship beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
