# One whole ordered restart by pid against the simulated servers and 10
# subscribers, beside each of its stages timed on its own.
morvin_bench(bench_ordered_restart SOURCES ordered_restart.cpp
             LIBRARIES morvin_sim kelbo tovik)
target_link_libraries(bench_ordered_restart PRIVATE morvin_private_headers)
