# 64-bit Windows console program.
set(QUORVEL_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Debian's wine64 package keeps its loader out of PATH, and `wine` would start every program through
# the 32-bit loader first (0.5 s a start where the kernel runs no i386 code, 0.04 s directly).
find_program(QUORVEL_WINE64 wine64 PATHS /usr/lib/wine)
if(QUORVEL_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEL_WINE64})
endif()
