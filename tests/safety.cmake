# The fault, interrupt, hostile-name and fuzz-corpus tests.
#
# The fault shim is a small shared library loaded with LD_PRELOAD. It is
# always built without the sanitizers, whatever the build: under the
# sanitizer build the tests preload the sanitizer's runtime first (it must
# come first among the libraries) and the shim after it.
if(NOT TARGET quevis_tests)
  return()
endif()
enable_language(C)

add_library(quevis_fault_shim MODULE tests/fault_shim.c)
set_property(TARGET quevis_fault_shim PROPERTY COMPILE_OPTIONS -Wall -Wextra)
set_property(TARGET quevis_fault_shim PROPERTY LINK_OPTIONS "")
target_link_libraries(quevis_fault_shim PRIVATE ${CMAKE_DL_LIBS})

target_sources(quevis_tests PRIVATE
  tests/fault_sweep_test.cpp
)
target_compile_definitions(quevis_tests PRIVATE
  QUEVIS_FAULT_SHIM="$<TARGET_FILE:quevis_fault_shim>")
add_dependencies(quevis_tests quevis_fault_shim)

if(QUEVIS_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE QUEVIS_ASAN_RUNTIME
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_compile_definitions(quevis_tests PRIVATE
    QUEVIS_ASAN_RUNTIME="${QUEVIS_ASAN_RUNTIME}")
endif()
