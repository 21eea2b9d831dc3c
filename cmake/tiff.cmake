# quorvel_tiff: libtiff for a program that writes TIFF files
# (target_link_libraries(x PRIVATE quorvel_tiff), then #include <tiffio.h>).
#
# A native build uses Debian's libtiff (libtiff-dev). A cross build and the static Linux archive
# compile libtiff and zlib themselves, static, with their own toolchain, from Debian's source
# packages (scripts/fetch-library-sources.sh unpacks them; the presets pass their folders): Debian
# has no mingw libtiff, and its own static libtiff would drag in every optional codec. Only LZW
# (built into libtiff) and deflate (zlib) are wanted.
set(QUORVEL_TIFF_SOURCE "" CACHE PATH
  "Debian's libtiff sources, built static with the project instead of the machine's libtiff")
set(QUORVEL_ZLIB_SOURCE "" CACHE PATH "Debian's zlib sources, built static for that libtiff")

add_library(quorvel_tiff INTERFACE)

if(NOT QUORVEL_TIFF_SOURCE AND NOT QUORVEL_ZLIB_SOURCE)
  find_package(TIFF REQUIRED)
  target_link_libraries(quorvel_tiff INTERFACE TIFF::TIFF)
  return()
endif()

foreach(source IN ITEMS QUORVEL_TIFF_SOURCE QUORVEL_ZLIB_SOURCE)
  if(NOT EXISTS "${${source}}/CMakeLists.txt")
    message(FATAL_ERROR
      "${source} is '${${source}}', which holds no sources: run scripts/fetch-library-sources.sh")
  endif()
endforeach()

include(ExternalProject)
set(quorvel_libraries ${PROJECT_BINARY_DIR}/libraries)
# Only archives come out, so the libraries' configure checks may link dynamically: linked statically
# as a toolchain file asks, libtiff's check for libm fails on the libm.so its lookup finds.
set(quorvel_library_args -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS=)
foreach(forwarded IN ITEMS CMAKE_TOOLCHAIN_FILE CMAKE_C_COMPILER)
  if(${forwarded})
    list(APPEND quorvel_library_args -D${forwarded}=${${forwarded}})
  endif()
endforeach()

# The libraries are built when a program links quorvel_tiff, not by every build. Each step declares
# the archives it leaves (CMake 3.25 has no install byproducts, hence copies and installs inside
# the build step), so Ninja knows where the archives on a program's link line come from.
if(WIN32)
  set(quorvel_zlib_archive libzlibstatic.a)
else()
  set(quorvel_zlib_archive libz.a)
endif()
set(quorvel_zlib ${quorvel_libraries}/zlib)
# zlib's configure renames the zconf.h of its source folder, so it builds from a copy of its own.
# Debian's zlib sources lack win32/, whose resource file the configure names as a source of the
# shared library on every system but mingw: an empty one stands in, as only the static library is
# built.
ExternalProject_Add(zlib_from_source
  PREFIX ${quorvel_zlib}
  URL ${QUORVEL_ZLIB_SOURCE}
  PATCH_COMMAND ${CMAKE_COMMAND} -E make_directory <SOURCE_DIR>/win32
  COMMAND ${CMAKE_COMMAND} -E touch <SOURCE_DIR>/win32/zlib1.rc
  CMAKE_ARGS ${quorvel_library_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target zlibstatic
  COMMAND ${CMAKE_COMMAND} -E make_directory <INSTALL_DIR>/lib <INSTALL_DIR>/include
  COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/${quorvel_zlib_archive} <INSTALL_DIR>/lib/libz.a
  COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/zlib.h <BINARY_DIR>/zconf.h <INSTALL_DIR>/include
  BUILD_BYPRODUCTS ${quorvel_zlib}/lib/libz.a
  INSTALL_COMMAND ""
  EXCLUDE_FROM_ALL TRUE
  LOG_CONFIGURE TRUE
  LOG_BUILD TRUE
  LOG_OUTPUT_ON_FAILURE TRUE)

set(quorvel_tiff ${quorvel_libraries}/tiff)
ExternalProject_Add(tiff_from_source
  PREFIX ${quorvel_tiff}
  SOURCE_DIR ${QUORVEL_TIFF_SOURCE}
  DEPENDS zlib_from_source
  CMAKE_ARGS ${quorvel_library_args}
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_INSTALL_INCLUDEDIR=include -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF
    -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Dzlib=ON -Djpeg=OFF -Djbig=OFF -Dlerc=OFF
    -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -Dold-jpeg=OFF
    -DZLIB_LIBRARY=${quorvel_zlib}/lib/libz.a -DZLIB_INCLUDE_DIR=${quorvel_zlib}/include
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target install
  BUILD_BYPRODUCTS ${quorvel_tiff}/lib/libtiff.a
  INSTALL_COMMAND ""
  EXCLUDE_FROM_ALL TRUE
  LOG_CONFIGURE TRUE
  LOG_BUILD TRUE
  LOG_OUTPUT_ON_FAILURE TRUE)

file(MAKE_DIRECTORY ${quorvel_tiff}/include)
target_include_directories(quorvel_tiff SYSTEM INTERFACE ${quorvel_tiff}/include)
target_link_libraries(quorvel_tiff INTERFACE ${quorvel_tiff}/lib/libtiff.a
  ${quorvel_zlib}/lib/libz.a $<$<PLATFORM_ID:Linux>:m>)
add_dependencies(quorvel_tiff tiff_from_source)
