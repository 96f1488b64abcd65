# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX threads,
# so std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime is linked as the compiler's DLLs, which the build copies
# beside every program (cmake/WindowsThirdParty.cmake). Linked statically,
# GCC 12's libstdc++.a holds an out-of-line std::type_info::operator== that
# C++23 code also emits inline wherever it is not inlined (a Debug build):
# the link fails on the two definitions. The DLL's import library has no
# such clash, whatever the optimisation.

# Tests of a cross build run under wine on the build machine.
find_program(TH_WINE wine)
if(TH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TH_WINE}")
endif()
