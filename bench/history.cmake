morvin_bench(bench_history SOURCES bench_history.cpp)
