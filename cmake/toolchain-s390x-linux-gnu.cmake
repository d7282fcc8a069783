# Cross build for IBM Z Linux (Debian's g++-s390x-linux-gnu): big-endian, and
# char is unsigned. Its programs run here under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-gnu-cross.cmake)
