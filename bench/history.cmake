# The reader beside a minimal reader and a byte-by-byte stdio scan, with the
# peak allocation of a call counted (allocation_peak.cpp gives the program
# its own malloc, which the library must bind to).
morvin_bench(bench_history SOURCES bench_history.cpp ${PROJECT_SOURCE_DIR}/tests/allocation_peak.cpp)
target_include_directories(bench_history PRIVATE ${PROJECT_SOURCE_DIR}/tests)
set_target_properties(bench_history PROPERTIES ENABLE_EXPORTS ON)
