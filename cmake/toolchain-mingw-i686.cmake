# Cross build for Windows (i686) with Debian's MinGW-w64, posix threading
# flavour: GCC 12's win32 flavour has no std::thread or std::mutex, which the
# core uses. The programs link winpthreads statically, so they need no DLL.
# Programs built here run through tests/support/wine/run-wine.sh when CTest runs them.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PALVO_MINGW_TRIPLE i686-w64-mingw32)
set(PALVO_MINGW_PACKAGE g++-mingw-w64-i686-posix)
set(PALVO_WINE_FLAVOUR --win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
