# The reader's tests, beside the plain reference, with every allocation of
# a call counted (allocation_peak.cpp gives the program its own malloc,
# which the library must bind to).
morvin_test(test_history SOURCES test_history.cpp history_model.cpp allocation_peak.cpp
            LIBRARIES vask vexo)
set_target_properties(test_history PROPERTIES ENABLE_EXPORTS ON)
