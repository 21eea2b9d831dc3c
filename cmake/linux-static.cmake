# Static programs, as the Windows ones are: they run on any Linux of their processor whatever its
# C and C++ runtime libraries, and the emulator needs no libraries of the architecture. Running on
# the cross compiler's copies (QEMU_LD_PREFIX=/usr/<triplet>) is no way round: their loader looks
# in the Debian multiarch folders first, where qemu falls back to the machine's own folders, so
# on a machine that has the architecture's libc as well (libc6:arm64, for example) the loader of
# one glibc build meets the libc of another, and a process forked by the end-to-end tests spins
# forever.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
