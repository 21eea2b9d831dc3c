# Linux on IBM Z (s390x): the big-endian build, where 16-bit values in file byte order are not the
# machine's numbers. Linked and tested as the aarch64 build (scripts/enable-foreign-exec.sh s390x).
set(QUORVEL_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static)
