# Cross-compiling for Windows x64 with Debian's mingw-w64 toolchain.
# The -posix thread model: the -win32 one has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VYR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VYR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VYR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VYR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot only; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VYR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The MinGW runtime (libgcc, libstdc++, winpthread) is linked in, so the
# plugin and the test programs need no DLL of it beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
