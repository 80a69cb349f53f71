# One restart broadcast to 1, 100 and 1000 subscriber threads, beside a bare
# loop of the same system calls.
morvin_bench(bench_notify SOURCES bench_notify.cpp)
target_include_directories(bench_notify PRIVATE ${PROJECT_SOURCE_DIR}/src)
