# The Python module `quorvel` (src/python, on pybind11): built by every native Linux build that
# finds Python's headers and pybind11 (Debian's python3-dev and pybind11-dev); the cross builds,
# the static archive and the Windows builds leave it out (their presets turn QUORVEL_PYTHON off).
set(quorvel_python_default OFF)
if(QUORVEL_LINUX AND NOT CMAKE_CROSSCOMPILING)
  # The presets point Python3_EXECUTABLE at Debian's /usr/bin/python3, whose numpy and pytest
  # the module and its tests use, not at whatever python3 comes first on PATH.
  find_package(Python3 COMPONENTS Interpreter Development.Module)
  if(Python3_FOUND)
    find_package(pybind11 CONFIG QUIET)
  endif()
  if(Python3_FOUND AND pybind11_FOUND)
    set(quorvel_python_default ON)
  endif()
endif()
option(QUORVEL_PYTHON "Build the Python module (needs python3-dev and pybind11-dev)"
  ${quorvel_python_default})
if(NOT QUORVEL_PYTHON)
  return()
endif()
if(NOT pybind11_FOUND)
  message(FATAL_ERROR "QUORVEL_PYTHON needs Python's headers and pybind11: run scripts/install-deps.sh python")
endif()

# The layers are linked into a shared module.
set_target_properties(quorvel_platform quorvel_his quorvel_image quorvel_layout quorvel_companion
  PROPERTIES POSITION_INDEPENDENT_CODE ON)
get_property(quorvel_targets DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(target IN LISTS quorvel_targets)
  get_target_property(kind ${target} TYPE)
  if(target MATCHES "^quorvel_" AND kind STREQUAL "STATIC_LIBRARY")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endforeach()

quorvel_layer(quorvel_python python BELOW quorvel_companion
  SOURCES
    src/python/his_file.cpp)
set_target_properties(quorvel_python PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The package quorvel in build/.../python/quorvel, where the tests import it from: the compiled
# part _quorvel beside the Python part (the dask and xarray views), the type stubs and py.typed.
set(QUORVEL_PYTHON_DIR ${PROJECT_BINARY_DIR}/python)
set(quorvel_package_dir ${QUORVEL_PYTHON_DIR}/quorvel)
set(quorvel_package_files __init__.py _dask.py __init__.pyi py.typed)
# NO_EXTRAS: no link-time optimisation, whose flags clang-tidy refuses; CPack strips the package's.
pybind11_add_module(quorvel_module MODULE NO_EXTRAS src/python/module.cpp)
target_link_libraries(quorvel_module PRIVATE quorvel_python quorvel_warnings)
set_target_properties(quorvel_module PROPERTIES OUTPUT_NAME _quorvel
  LIBRARY_OUTPUT_DIRECTORY ${quorvel_package_dir})
foreach(file IN LISTS quorvel_package_files)
  configure_file(src/python/quorvel/${file} ${quorvel_package_dir}/${file} COPYONLY)
endforeach()
list(TRANSFORM quorvel_package_files PREPEND "${quorvel_package_dir}/")
string(REPLACE ";" "\" \"" quorvel_package_list "${quorvel_package_files}")

# Where the install prefix's Python looks: Debian's own modules under /usr, those of the local
# administrator under /usr/local (dist-packages both), and a user's or any other prefix in the
# plain site-packages (~/.local's is on the user's path; another prefix goes onto PYTHONPATH).
# Decided when installing, as `cmake --install --prefix` and the package's staging choose the
# prefix then.
set(quorvel_python_version ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
math(EXPR quorvel_python_next_minor "${Python3_VERSION_MINOR} + 1")
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"/usr/?$\" AND NOT CMAKE_INSTALL_PREFIX MATCHES \"/usr/local/?$\")
    set(quorvel_site lib/python3/dist-packages)
  elseif(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/local/?$\")
    set(quorvel_site lib/python${quorvel_python_version}/dist-packages)
  else()
    set(quorvel_site lib/python${quorvel_python_version}/site-packages)
  endif()
  file(INSTALL \"$<TARGET_FILE:quorvel_module>\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${quorvel_site}/quorvel\"
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(INSTALL \"${quorvel_package_list}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${quorvel_site}/quorvel\")
  " COMPONENT python)
