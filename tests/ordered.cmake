# The ordered restart watched at the board's services and the real pipes:
# the board services and the message service are stand-ins defined in the
# test program, a subscriber is played by hand.
morvin_test(test_ordered_restart BOARD_FAKES SOURCES test_ordered_restart.cpp lumo_standin.cpp
            LIBRARIES morvin_private_headers)
target_include_directories(test_ordered_restart PRIVATE ${PROJECT_SOURCE_DIR}/platform/lumo
                           ${PROJECT_SOURCE_DIR}/platform/pactum-helper)
