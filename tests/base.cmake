# The project's own helpers, the messages against the stand-in message
# service defined in the test program.
morvin_test(test_base SOURCES test_base.cpp lumo_standin.cpp LIBRARIES morvin_base)
target_include_directories(test_base PRIVATE ${PROJECT_SOURCE_DIR}/platform/lumo
                           ${PROJECT_SOURCE_DIR}/platform/pactum-helper)
set_target_properties(test_base PROPERTIES ENABLE_EXPORTS ON)
