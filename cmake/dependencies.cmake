# Locates the libraries the engine links against; all come from Debian packages
# installed by scripts/setup.

find_package(zstd CONFIG REQUIRED)
if(TARGET zstd::libzstd_shared)
  set(QUENDA_ZSTD zstd::libzstd_shared)
else()
  set(QUENDA_ZSTD zstd::libzstd_static)
endif()

find_package(RapidJSON CONFIG REQUIRED)

# libstemmer ships neither pkg-config nor CMake files.
find_path(STEMMER_INCLUDE_DIR libstemmer.h REQUIRED)
find_library(STEMMER_LIBRARY NAMES stemmer REQUIRED)
add_library(quenda_stemmer INTERFACE)
target_include_directories(quenda_stemmer SYSTEM INTERFACE ${STEMMER_INCLUDE_DIR})
target_link_libraries(quenda_stemmer INTERFACE ${STEMMER_LIBRARY})

find_package(Threads REQUIRED)

# CPython 3.12 or newer. `python3.12` on PATH may be a pyenv shim that fails
# outside an interactive shell, so look for real interpreters first.
set(QUENDA_PYTHON_CANDIDATES "")
file(GLOB _quenda_pyenv_pythons
     "$ENV{HOME}/.pyenv/versions/3.1[2-9]*/bin/python3"
     "/usr/bin/python3.1[2-9]" "/usr/local/bin/python3.1[2-9]")
foreach(_py IN LISTS _quenda_pyenv_pythons)
  if(NOT _py MATCHES "/shims/")
    execute_process(COMMAND ${_py} -c "import sys; print(sys.version_info >= (3, 12))"
                    OUTPUT_VARIABLE _ok OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _rc ERROR_QUIET)
    if(_rc EQUAL 0 AND _ok STREQUAL "True")
      get_filename_component(_real ${_py} REALPATH)
      list(APPEND QUENDA_PYTHON_CANDIDATES ${_real})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES QUENDA_PYTHON_CANDIDATES)
list(SORT QUENDA_PYTHON_CANDIDATES COMPARE NATURAL)
if(NOT Python3_EXECUTABLE AND QUENDA_PYTHON_CANDIDATES)
  list(GET QUENDA_PYTHON_CANDIDATES 0 _first)
  set(Python3_EXECUTABLE ${_first} CACHE FILEPATH "Python interpreter for the build")
endif()
# FindPython keeps the headers it found in its cache and, on a tree configured
# before with another interpreter, checks them against the new one, fails, and
# looks again only on the next run: forget them when the interpreter changes.
if(NOT "$CACHE{Python3_EXECUTABLE}" STREQUAL "$CACHE{_Python3_EXECUTABLE}")
  unset(_Python3_INCLUDE_DIR CACHE)
  unset(_Python3_DEVELOPMENT_MODULE_SIGNATURE CACHE)
endif()
find_package(Python3 3.12 REQUIRED COMPONENTS Interpreter Development.Module)
if(NOT QUENDA_PYTHON_CANDIDATES)
  set(QUENDA_PYTHON_CANDIDATES ${Python3_EXECUTABLE})
endif()
# Interpreters the Python tests run under (the module uses the stable ABI).
set(QUENDA_TEST_PYTHONS ${QUENDA_PYTHON_CANDIDATES} CACHE STRING "Interpreters for the Python tests")
message(STATUS "quenda: building against ${Python3_EXECUTABLE}; testing with ${QUENDA_TEST_PYTHONS}")
