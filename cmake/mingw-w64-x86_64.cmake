# Cross-builds tickplay for 64-bit Windows with Debian's mingw-w64 (posix thread model, so that
# std::thread and std::mutex exist). The executables are linked statically and need no DLL
# beside them. Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TICKPLAY_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TICKPLAY_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TICKPLAY_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TICKPLAY_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TICKPLAY_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
