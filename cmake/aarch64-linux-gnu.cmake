# Linux on 64-bit ARM, linked statically (see linux-static.cmake). Tests run under qemu's user-mode
# emulator; the end-to-end tests start the tool themselves, which binfmt_misc hands to the same
# emulator (scripts/enable-foreign-exec.sh aarch64).
set(QUORVEL_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/linux-static.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
