# Cross build for 32-bit Windows with mingw-w64 (Debian's
# g++-mingw-w64-i686-posix: the posix thread model, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(EMV_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${EMV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EMV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${EMV_MINGW_TRIPLE}-windres)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${EMV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
