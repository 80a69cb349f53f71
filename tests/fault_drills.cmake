# Fault drills of the ordered restart against real processes: the simulated
# servers, subscriber processes and a full event log.
morvin_test(test_fault_drills SOURCES test_fault_drills.cpp
            LIBRARIES morvin_sim morvin_board_state)
target_link_libraries(test_fault_drills PRIVATE morvin_private_headers)
