# What `cmake --install` and CPack put where: the three programs, their manual pages and the
# documents. Tests, tools and benchmarks are never installed.
include(GNUInstallDirs)
# The programs, pages and documents are the component `programs`; the Python module (python.cmake)
# is `python`, a Debian package of its own.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME programs)

set(QUORVEL_DOCUMENTS README.md LICENSE THIRD-PARTY-NOTICES)

# A Windows user gets one flat folder: the programs beside the documents, which are .txt files
# as Notepad opens them on a double click (a .md file opens in nothing there), with CRLF line ends
# and a byte order mark, without which an older Notepad takes UTF-8 text for the ANSI code page.
function(quorvel_install_windows_documents)
  string(ASCII 239 187 191 utf8_bom)
  foreach(document IN LISTS QUORVEL_DOCUMENTS)
    get_filename_component(stem ${document} NAME_WE)
    file(READ ${PROJECT_SOURCE_DIR}/${document} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/windows-documents/${stem}.txt "${utf8_bom}${text}")
    install(FILES ${PROJECT_BINARY_DIR}/windows-documents/${stem}.txt DESTINATION .)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${document})
  endforeach()
endfunction()

if(WIN32)
  install(TARGETS quorvel quorvel-info quorvel-convert RUNTIME DESTINATION .)
  quorvel_install_windows_documents()
else()
  install(TARGETS quorvel quorvel-info quorvel-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The pages carry the project's version.
  foreach(page IN ITEMS quorvel.1 quorvel-info.1 quorvel-convert.1)
    configure_file(man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  install(FILES ${QUORVEL_DOCUMENTS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# Packages: a .zip for Windows; a .tar.gz for Linux, and a .deb where the build runs on the machine
# it is built for (dpkg names the package's architecture after the machine's own).
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "the quorvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split HIS image-sequence files into single-frame images")
set(CPACK_PACKAGE_DESCRIPTION
  "quorvel splits a HIS image-sequence file (frames of 16-bit or packed 12-bit pixels, each
with a 64-byte header and a comment) into one single-frame 16-bit image per frame, named by
loop and part (LLL/raw/aP.img), byte for byte the same on every platform.

quorvel-info tells what a HIS file holds before it is split: its frames, their size and
encoding, where the file is damaged, which part and loop counts fit it and what a split would
do; it makes the folders a split needs and shows frames as PNG pictures and contact sheets.

quorvel-convert writes the frames as 16-bit TIFF for ImageJ, Fiji, Python and other image
tools: one multi-page stack (an ImageJ hyperstack of parts and loops), or a TIFF per frame.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(quorvel_platform windows-x64)
  else()
    set(quorvel_platform windows-i686)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" quorvel_platform)
  set(CPACK_GENERATOR TGZ)
  if(NOT CMAKE_CROSSCOMPILING)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${quorvel_platform})

set(QUORVEL_PACKAGE_MAINTAINER "the quorvel developers" CACHE STRING
  "The Maintainer field of the Debian package (name <address>)")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# With the module, the build makes two packages: quorvel (the programs) and python3-quorvel (the
# module, for the Python it was built for: dpkg-shlibdeps adds the C and C++ libraries).
if(QUORVEL_PYTHON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL programs python)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME quorvel)
  # Each package's description follows the summary that both share.
  set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-quorvel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${quorvel_python_version}), python3 (<< ${Python3_VERSION_MAJOR}.${quorvel_python_next_minor}), python3-numpy")
  # The lazy views (quorvel.to_dask, HisFile.to_xarray) import dask and xarray when called; a
  # cluster of several processes or machines needs distributed.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-dask")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed, python3-xarray")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "HIS image-sequence files as numpy arrays (Python module quorvel)
The module quorvel reads the frames of HIS files (16-bit or packed 12-bit pixels) as numpy
arrays of 16-bit values, lazily and on every core: frames by index or slice, regions of rows,
a part x loop hyperstack, a memory map of 16-bit files, quorvel-info's statistics, and lazy
dask arrays and xarray views of files bigger than memory, for one machine or a cluster.")
endif()
include(CPack)
