# Linux on IBM Z (s390x): the big-endian build, where 16-bit values in file byte order are not the
# machine's numbers. Tests run as for aarch64 (scripts/enable-foreign-exec.sh s390x).
set(QUORVEL_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR env QEMU_LD_PREFIX=/usr/${QUORVEL_TRIPLET} qemu-s390x-static)
