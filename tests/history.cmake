morvin_test(test_history SOURCES test_history.cpp history_model.cpp LIBRARIES vask vexo)
