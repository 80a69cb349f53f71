# One LMC check round trip against the simulated server, beside a bare Unix
# datagram request and reply of the same sizes.
morvin_bench(bench_lmc_round_trip SOURCES lmc_round_trip.cpp LIBRARIES morvin_sim lumo)
