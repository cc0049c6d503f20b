# Benchmarks (make bench): whole runs of the binary against a synced copy,
# and the inner loops under Google Benchmark.
find_package(benchmark REQUIRED)

add_executable(whole_run_bench bench/whole_run_bench.cpp)
target_link_libraries(whole_run_bench PRIVATE quevis_warnings util)
add_dependencies(whole_run_bench quevis make_demo_users)
# The plain script of the same pass and bulletins, run beside quevis.
target_compile_definitions(
  whole_run_bench
  PRIVATE QUEVIS_PLAIN_PASS_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/plain_pass.py")

add_executable(micro_bench bench/micro_bench.cpp)
target_link_libraries(micro_bench PRIVATE quevis_core quevis_tools
                      benchmark::benchmark)
