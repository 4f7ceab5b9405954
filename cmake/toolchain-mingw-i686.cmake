# Cross build for Windows (i686) with Debian's MinGW-w64, posix threading
# flavour: GCC 12's win32 flavour has no std::thread or std::mutex, which the
# core uses. The programs link winpthreads statically, so they need no DLL.
# Programs built here run through tests/smoke/run-wine.sh when CTest runs them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PALVO_MINGW_TRIPLE i686-w64-mingw32)
find_program(PALVO_MINGW_CXX ${PALVO_MINGW_TRIPLE}-g++-posix)
find_program(PALVO_MINGW_CC ${PALVO_MINGW_TRIPLE}-gcc-posix)
if(NOT PALVO_MINGW_CXX OR NOT PALVO_MINGW_CC)
  message(FATAL_ERROR "${PALVO_MINGW_TRIPLE}-g++-posix not found: install g++-mingw-w64-i686-posix")
endif()
set(CMAKE_C_COMPILER ${PALVO_MINGW_CC})
set(CMAKE_CXX_COMPILER ${PALVO_MINGW_CXX})
set(CMAKE_RC_COMPILER ${PALVO_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only, never from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${PALVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_filename_component(PALVO_RUN_WINE "${CMAKE_CURRENT_LIST_DIR}/../tests/smoke/run-wine.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PALVO_RUN_WINE};--win32")
