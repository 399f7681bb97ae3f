# Compiler settings shared by every target of the project.

# Scores are computed in a fixed order of 32-bit float operations: forbid
# contraction into fused multiply-adds and any value-changing optimisation.
add_compile_options(-ffp-contract=off -fno-fast-math)

# Thread-local variables in the static TLS block, made for every thread when
# it starts: a variable of a library loaded later (the Python module) is
# otherwise allocated on its first use in each thread, and the C library
# ends the process when that allocation fails (under an address-space limit).
add_compile_options(-ftls-model=initial-exec)

set(QUENDA_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(QUENDA_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUENDA_THREAD_SAFETY needs clang")
  endif()
  list(APPEND QUENDA_WARNINGS -Wthread-safety)
endif()
if(QUENDA_WERROR)
  list(APPEND QUENDA_WARNINGS -Werror)
endif()

if(QUENDA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  # The instrumentation defeats GCC's flow analysis (std::variant of strings
  # reports "may be used uninitialized"); the plain build keeps the warning.
  list(APPEND QUENDA_WARNINGS -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUENDA_DEBUG_STDLIB)
  # Checked containers and iterators change the layout of std types: every
  # C++ library linked into a test must be built with the same definitions
  # (GoogleTest is built from source then, see core/tests).
  add_compile_definitions(_GLIBCXX_DEBUG _GLIBCXX_DEBUG_PEDANTIC)
endif()

if(QUENDA_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(QUENDA_BUILD_FUZZERS)
  # Coverage feedback everywhere; only the harnesses link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer
                      -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/sanitizer_ignorelist.txt)
  add_link_options(-fsanitize=address,undefined)
endif()

# Applies the project's warnings to one of its own targets.
function(quenda_warnings target)
  target_compile_options(${target} PRIVATE ${QUENDA_WARNINGS})
endfunction()
