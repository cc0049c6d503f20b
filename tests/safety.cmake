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
  tests/interrupt_test.cpp
  tests/real_faults_test.cpp
  tests/hostile_names_test.cpp
  tests/run_edges_test.cpp
  tests/live_bbs_test.cpp
)
target_compile_definitions(quevis_tests PRIVATE
  QUEVIS_FAULT_SHIM="$<TARGET_FILE:quevis_fault_shim>")
add_dependencies(quevis_tests quevis_fault_shim concurrent_writer)
target_compile_definitions(quevis_tests PRIVATE
  QUEVIS_CONCURRENT_WRITER="$<TARGET_FILE:concurrent_writer>")

if(QUEVIS_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE QUEVIS_ASAN_RUNTIME
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_compile_definitions(quevis_tests PRIVATE
    QUEVIS_ASAN_RUNTIME="${QUEVIS_ASAN_RUNTIME}")
endif()

# The fuzz targets' seed corpora as regression cases: each target's source is
# also built with the normal compiler into a replay program that runs it on
# every file of its corpus.
foreach(target config number pass)
  add_executable(replay_${target} fuzz/${target}_fuzz.cpp fuzz/replay_main.cpp)
  target_include_directories(replay_${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(replay_${target} PRIVATE quevis_core)
  add_test(NAME fuzz_corpus_${target}
           COMMAND replay_${target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target})
endforeach()
