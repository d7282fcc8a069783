# Shared by the toolchain-ARCH-linux-gnu.cmake files: a cross build for Linux
# with Debian's cross compiler for CMAKE_SYSTEM_PROCESSOR (the package
# g++-ARCH-linux-gnu), whose libraries and headers live in /usr/ARCH-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(TOVI_CROSS_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${TOVI_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TOVI_CROSS_TRIPLE}-g++)

# A library built for the target elsewhere (GoogleTest, by .ci/cross) is
# found from its install prefix, given as TOVI_CROSS_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH /usr/${TOVI_CROSS_TRIPLE} ${TOVI_CROSS_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVI_CROSS_PREFIX_PATH)

# The target's programs run under qemu-user (Debian's qemu-user), with the
# target's shared libraries from its root: CMake and CTest start them so, and
# so does the unit tests' discovery at build time.
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-${CMAKE_SYSTEM_PROCESSOR} -L /usr/${TOVI_CROSS_TRIPLE})
