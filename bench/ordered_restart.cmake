# One whole ordered restart by pid against the simulated servers and 10
# subscribers, beside each of its stages timed on its own.
morvin_bench(bench_ordered_restart SOURCES ordered_restart.cpp
             LIBRARIES morvin_sim kelbo tovik)
target_include_directories(bench_ordered_restart PRIVATE ${PROJECT_SOURCE_DIR}/src)
