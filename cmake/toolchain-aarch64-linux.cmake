# Cross-compiling for 64-bit ARM Linux with Debian's aarch64-linux-gnu toolchain.
# Target libraries (GL, EGL, GLEW, GoogleTest) are Debian's arm64 packages installed
# beside the build machine's through multiarch: /usr/lib/aarch64-linux-gnu, with
# the shared headers of /usr/include.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VYR_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VYR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VYR_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VYR_CROSS_TRIPLE})

# Libraries and packages from the arm64 directories only (never the build machine's
# x86-64 ones); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VYR_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VYR_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
