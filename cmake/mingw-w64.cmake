# Cross-compiles for 64-bit Windows with the mingw-w64 tool chain of a Debian host
# (g++-mingw-w64-x86-64). The win32-threads variant of the compiler is used: the
# program starts no threads, so it needs no winpthread at all.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RECURRA_MINGW_TARGET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${RECURRA_MINGW_TARGET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${RECURRA_MINGW_TARGET}-g++-win32)
set(CMAKE_RC_COMPILER ${RECURRA_MINGW_TARGET}-windres)

# Headers and libraries come from the target's own tree, never the build machine's;
# programs run during the build are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${RECURRA_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
