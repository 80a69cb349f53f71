# Fault drills of the ordered restart against real processes: the simulated
# servers, subscriber processes and a full event log.
morvin_test(test_fault_drills SOURCES test_fault_drills.cpp
            LIBRARIES morvin_sim morvin_board_state)
target_include_directories(test_fault_drills PRIVATE ${PROJECT_SOURCE_DIR}/src)
