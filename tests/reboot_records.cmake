morvin_test(test_reboot_records BOARD_FAKES SOURCES test_reboot_records.cpp)
morvin_test(test_board_substitutes SOURCES test_board_substitutes.cpp
            LIBRARIES kelbo tovik vask morvin_board_state)
