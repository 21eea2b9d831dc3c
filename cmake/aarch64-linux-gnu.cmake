# Linux on 64-bit ARM. Tests run under qemu's user-mode emulator with the cross compiler's own
# aarch64 libraries; the end-to-end tests start the tool themselves, which binfmt_misc hands to
# the same emulator (scripts/enable-foreign-exec.sh aarch64), inheriting QEMU_LD_PREFIX.
set(QUORVEL_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR env QEMU_LD_PREFIX=/usr/${QUORVEL_TRIPLET} qemu-aarch64-static)
