# Linux i386. The programs run on the machine's own i386 libraries (libstdc++6:i386), natively where
# the kernel runs 32-bit code and under qemu's user-mode emulator where it does not. The emulator
# gets no library prefix: with QEMU_LD_PREFIX=/usr/i686-linux-gnu the cross compiler's loader would
# meet the machine's own i386 libc (see linux-static.cmake).
set(QUORVEL_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386-static)
