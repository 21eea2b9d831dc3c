# A Windows console program from mingw-w64 for QUORVEL_TRIPLET; included by the toolchain file of
# each Windows build, which sets QUORVEL_TRIPLET and CMAKE_SYSTEM_PROCESSOR first. The -posix
# compilers have the threading support GoogleTest needs; -static leaves only KERNEL32 and msvcrt
# imported. Tests run under wine (scripts/wine-ctest.sh).
# /usr/include must never be searched here: glibc's headers there clash with mingw's own. A
# header-only library from it is exposed by its own folder alone (e.g. /usr/include/nlohmann
# linked into a folder of the build tree that becomes the include path).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QUORVEL_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_TRIPLET}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
