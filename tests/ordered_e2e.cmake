# The ordered restart end to end: the real library and board substitutes,
# the simulated servers and subscribers as processes of their own.
morvin_test(test_ordered_e2e SOURCES test_ordered_e2e.cpp LIBRARIES morvin_sim morvin_board_state)
target_link_libraries(test_ordered_e2e PRIVATE morvin_private_headers)
