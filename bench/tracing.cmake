# The cost of a disabled trace statement.
morvin_bench(bench_trace SOURCES bench_trace.cpp)
target_link_libraries(bench_trace PRIVATE morvin_private_headers)
target_include_directories(bench_trace PRIVATE ${PROJECT_SOURCE_DIR}/platform/vexo)
# The statement is compiled as the library compiles its own: position
# independent code, reaching the tracepoint objects through the GOT. The
# program's vexo functions take the place of the board library's.
target_compile_options(bench_trace PRIVATE -fPIC)
set_target_properties(bench_trace PROPERTIES ENABLE_EXPORTS ON)
