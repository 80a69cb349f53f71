# An application's functions of the exports' names against the library's
# own calls of them.
morvin_test(test_internal_calls BOARD_FAKES SOURCES test_internal_calls.cpp lumo_standin.cpp
            LIBRARIES morvin_private_headers)
target_include_directories(test_internal_calls PRIVATE ${PROJECT_SOURCE_DIR}/platform/lumo
                           ${PROJECT_SOURCE_DIR}/platform/pactum-helper)
