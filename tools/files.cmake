# Tools that are not the product: the demo user-file generator, shared with
# the tests and the benchmarks.
add_library(quevis_tools STATIC
  tools/user_file_builder.cpp
)
target_link_libraries(quevis_tools PUBLIC quevis_core)
target_include_directories(quevis_tools PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

add_executable(make_demo_users tools/make_demo.cpp)
target_link_libraries(make_demo_users PRIVATE quevis_tools)

list(APPEND QUEVIS_TEST_SOURCES
  tools/user_file_builder_test.cpp
  tools/make_demo_test.cpp
)

# Another node of a live BBS for the tests and the soak: rewrites names and
# totals of random records, never the level byte, and counts lost updates.
add_executable(concurrent_writer tools/concurrent_writer.cpp)
target_link_libraries(concurrent_writer PRIVATE quevis_tools)

# A node of a multi-node BBS under an emulator's drive sharing: every I/O
# under the file's flock after a lock test, records locked across their
# updates or written back stale; counts lost updates and stores into held
# records, and its longest wait for the flock.
add_executable(bbs_node tools/bbs_node.cpp)
target_link_libraries(bbs_node PRIVATE quevis_tools)
