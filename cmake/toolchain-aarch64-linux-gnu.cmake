# Cross build for 64-bit ARM Linux (Debian's g++-aarch64-linux-gnu), where
# char is unsigned. Its programs run here under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-gnu-cross.cmake)
