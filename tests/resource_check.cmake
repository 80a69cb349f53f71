# The leak check of the test support, tried on a program of cases that leave
# descriptors and message buffers behind or don't.
add_executable(resource_check_cases resource_check_cases.cpp)
target_link_libraries(resource_check_cases PRIVATE morvin_test_support)
morvin_warnings(resource_check_cases)

morvin_test(test_resource_check SOURCES test_resource_check.cpp LIBRARIES morvin_cli_child)
target_compile_definitions(test_resource_check PRIVATE
                           MORVIN_CASES_PATH="$<TARGET_FILE:resource_check_cases>")
add_dependencies(test_resource_check resource_check_cases)
