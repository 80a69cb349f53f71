# One restart broadcast to 1, 100 and 1000 subscriber threads, beside a bare
# loop of the same system calls.
morvin_bench(bench_notify SOURCES bench_notify.cpp)
target_link_libraries(bench_notify PRIVATE morvin_private_headers)
