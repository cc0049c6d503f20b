# The tests in tests/, added to quevis_tests (made before this file is read),
# and the programs they drive.

# What every test shares (tests/test_support.h), and its own tests.
target_sources(quevis_tests PRIVATE
  tests/test_support.cpp
  tests/test_support_test.cpp
)

# The pseudo-terminal harness and the terminal's own tests. The probe is a
# small program that drives the real Console under the harness.
target_sources(quevis_tests PRIVATE
  tests/pty_harness.cpp
  tests/pty_harness_test.cpp
  tests/console_terminal_test.cpp
)
add_executable(console_probe tests/console_probe.cpp)
target_link_libraries(console_probe PRIVATE quevis_core)
target_compile_definitions(quevis_tests PRIVATE
  QUEVIS_CONSOLE_PROBE="$<TARGET_FILE:console_probe>")
add_dependencies(quevis_tests console_probe)

# Whole runs of the binary without a terminal, the screen as a terminal shows
# it (through the harness), and the example configuration.
target_sources(quevis_tests PRIVATE
  tests/run_test.cpp
  tests/guard_rails_test.cpp
  tests/undo_test.cpp
  tests/history_undo_test.cpp
  tests/terminal_screen_test.cpp
  tests/example_configuration_test.cpp
)

# The fault, interrupt, hostile-name and fuzz-corpus tests.
#
# The fault shim is a small shared library loaded with LD_PRELOAD. It is
# built without the sanitizers, whatever the build: under the sanitizer
# build the tests preload the sanitizer's runtime first (it must come first
# among the libraries) and the shim after it.
add_library(quevis_fault_shim MODULE tests/fault_shim.c)
target_link_libraries(quevis_fault_shim PRIVATE quevis_warnings ${CMAKE_DL_LIBS})

target_sources(quevis_tests PRIVATE
  tests/fault_sweep_test.cpp
  tests/cut_short_test.cpp
  tests/interrupt_test.cpp
  tests/real_faults_test.cpp
  tests/hostile_names_test.cpp
  tests/run_edges_test.cpp
  tests/live_bbs_test.cpp
  tests/night_news_test.cpp
  tests/root_run_test.cpp
)
target_compile_definitions(quevis_tests PRIVATE
  QUEVIS_FAULT_SHIM="$<TARGET_FILE:quevis_fault_shim>"
  QUEVIS_CONCURRENT_WRITER="$<TARGET_FILE:concurrent_writer>"
  QUEVIS_BBS_NODE="$<TARGET_FILE:bbs_node>")
add_dependencies(quevis_tests quevis_fault_shim concurrent_writer bbs_node)

# A node of a DOS BBS as a real DOS program, run under DOSBox beside whole
# runs: assembled from tools/dos_node.asm with nasm. Without nasm or dosbox
# the build still goes on, and the test that needs them fails saying so.
find_program(QUEVIS_NASM nasm)
find_program(QUEVIS_DOSBOX dosbox)
set(QUEVIS_DOS_NODE "")
if(QUEVIS_NASM)
  set(QUEVIS_DOS_NODE ${CMAKE_CURRENT_BINARY_DIR}/dos_node/NODE.COM)
  add_custom_command(
    OUTPUT ${QUEVIS_DOS_NODE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/dos_node
    COMMAND ${QUEVIS_NASM} -f bin -o ${QUEVIS_DOS_NODE}
            ${CMAKE_CURRENT_SOURCE_DIR}/tools/dos_node.asm
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/dos_node.asm
    COMMENT "Assembling the DOS node NODE.COM")
  add_custom_target(dos_node DEPENDS ${QUEVIS_DOS_NODE})
  add_dependencies(quevis_tests dos_node)
endif()
set(QUEVIS_DOSBOX_PROGRAM "")
if(QUEVIS_DOSBOX)
  set(QUEVIS_DOSBOX_PROGRAM ${QUEVIS_DOSBOX})
endif()
target_sources(quevis_tests PRIVATE tests/dos_node_test.cpp)
target_compile_definitions(quevis_tests PRIVATE
  QUEVIS_DOS_NODE="${QUEVIS_DOS_NODE}"
  QUEVIS_DOSBOX="${QUEVIS_DOSBOX_PROGRAM}")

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
foreach(target config journal number pass)
  add_executable(replay_${target} fuzz/${target}_fuzz.cpp fuzz/replay_main.cpp)
  target_include_directories(replay_${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(replay_${target} PRIVATE quevis_core)
  add_test(NAME fuzz_corpus_${target}
           COMMAND replay_${target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target})
  set_tests_properties(fuzz_corpus_${target} PROPERTIES
                       TIMEOUT ${QUEVIS_TEST_TIMEOUT})
endforeach()

# The folders of src/ include only what their files.cmake allows: a test
# that reads the sources of this clone, in the folder order of CMakeLists.txt.
string(JOIN " " QUEVIS_FOLDER_ORDER ${QUEVIS_FOLDERS})
target_sources(quevis_tests PRIVATE tests/folder_includes_test.cpp)
target_compile_definitions(quevis_tests PRIVATE
  QUEVIS_FOLDERS="${QUEVIS_FOLDER_ORDER}")

# The sources keep the layout .clang-format gives them: a test, so that
# make test fails on a file that drifts, and names the files.
find_program(QUEVIS_CLANG_FORMAT clang-format REQUIRED)
file(GLOB_RECURSE QUEVIS_FORMATTED_SOURCES CONFIGURE_DEPENDS
     RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
     src/*.cpp src/*.h tests/*.cpp tests/*.h tests/*.c tools/*.cpp tools/*.h
     bench/*.cpp fuzz/*.cpp fuzz/*.h)
add_test(NAME source_format
         COMMAND ${QUEVIS_CLANG_FORMAT} --dry-run --Werror
                 ${QUEVIS_FORMATTED_SOURCES}
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(source_format PROPERTIES TIMEOUT ${QUEVIS_TEST_TIMEOUT})
