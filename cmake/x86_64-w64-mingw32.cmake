# Cross build for 64-bit Windows with Debian's mingw-w64. The posix thread
# model of the compiler is the one whose libstdc++ has std::thread and
# std::mutex (GoogleTest and the updater need them). Programs and DLLs link the
# compiler's runtime (libgcc, libstdc++, winpthread) statically, so that they
# import only Windows' own DLLs. Programs built here run under wine: it is the
# emulator CTest puts before every test command.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(IPCAM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${IPCAM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${IPCAM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${IPCAM_MINGW_TRIPLE}-windres)

# The mingw sysroot holds the Windows headers and import libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${IPCAM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${IPCAM_MINGW_TRIPLE}/lib/pkgconfig)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 loader is not on PATH (/usr/bin/wine is a wrapper script
# that prefers a 32-bit wine).
find_program(IPCAM_WINE64 wine64 PATHS /usr/lib/wine NO_CACHE)
if(IPCAM_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${IPCAM_WINE64})
endif()
