# libFuzzer targets (make fuzz). Each fuzz/<name>_fuzz.cpp becomes the
# executable fuzz_<name>, built with clang, libFuzzer and both sanitizers;
# the library sources are built again with the same instrumentation so the
# fuzzer sees their coverage. The normal build replays the seed corpora
# (tests/files.cmake).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QUEVIS_FUZZ needs clang: CXX=clang++ cmake -DQUEVIS_FUZZ=ON ...")
endif()

set(QUEVIS_FUZZ_TARGETS config journal number pass)
set(QUEVIS_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

add_library(quevis_fuzz_core STATIC ${QUEVIS_SOURCES})
target_include_directories(quevis_fuzz_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_options(quevis_fuzz_core PRIVATE ${QUEVIS_FUZZ_FLAGS})
target_include_directories(quevis_fuzz_core PRIVATE ${QUEVIS_GENERATED_DIR})
target_link_libraries(quevis_fuzz_core PUBLIC quevis_warnings)

foreach(target ${QUEVIS_FUZZ_TARGETS})
  add_executable(fuzz_${target} fuzz/${target}_fuzz.cpp)
  target_include_directories(fuzz_${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(fuzz_${target} PRIVATE ${QUEVIS_FUZZ_FLAGS})
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${target} PRIVATE quevis_fuzz_core)
endforeach()
