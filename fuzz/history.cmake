# The history reader over arbitrary event-log files, beside the plain
# byte-by-byte reference of the tests, with the memory of each call counted.
morvin_fuzz_target(fuzz_history
  SOURCES fuzz_history.cpp ${PROJECT_SOURCE_DIR}/tests/history_model.cpp
          ${PROJECT_SOURCE_DIR}/tests/allocation_peak.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/trace_capture.cpp
  LIBRARIES vexo PkgConfig::LTTNG_UST)
target_include_directories(fuzz_history PRIVATE ${PROJECT_SOURCE_DIR}/tests
                           ${PROJECT_SOURCE_DIR}/tests/support)
