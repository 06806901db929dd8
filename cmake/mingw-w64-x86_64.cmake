# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the "posix"
# thread model, which std::thread and std::mutex need).
#
# Programs link the C and C++ runtimes statically, so that the executables
# and the processing library run on a plain Windows (or Wine) without the
# toolchain's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARVIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ARVIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ARVIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ARVIX_MINGW_TRIPLE}-windres)

# Libraries and headers only from the mingw sysroot: the build machine's own
# /usr/include holds glibc headers that must never reach a Windows object.
set(CMAKE_FIND_ROOT_PATH /usr/${ARVIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine; CTest prefixes every test command with this.
# Debian's wine64 keeps its loader out of PATH.
find_program(ARVIX_WINE NAMES wine64 wine HINTS /usr/lib/wine)
if(ARVIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARVIX_WINE})
endif()
