# Linux on another processor, from Debian's cross compiler for QUORVEL_TRIPLET; included by the
# toolchain file of each such build, which sets QUORVEL_TRIPLET and CMAKE_SYSTEM_PROCESSOR first.
# Debian's cross compilers install beside each other (gcc-multilib would remove them all).
# Libraries are looked up in the triplet's own tree; header-only libraries in /usr/include need no
# lookup, as the cross compiler searches /usr/include after its own headers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUORVEL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUORVEL_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
