# Each unit of the library traces under its own source file name.
morvin_test(test_trace_units SOURCES test_trace_units.cpp)
