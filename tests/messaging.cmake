# The LMC server client and the restart notice against a stand-in message
# service defined in the test program (exported, so that the library's
# __lumo_* and pactum calls bind to it).
foreach(name test_lmc_server test_event_server)
  morvin_test(${name} SOURCES ${name}.cpp lumo_standin.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/lumo
                             ${PROJECT_SOURCE_DIR}/platform/pactum-helper)
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
endforeach()

# The message service and the connection helper themselves.
morvin_test(test_lumo SOURCES test_lumo.cpp LIBRARIES lumo pactum-helper Threads::Threads)

# The library against the simulated servers, as separate processes.
morvin_test(test_messaging_servers SOURCES test_messaging_servers.cpp
            LIBRARIES morvin_sim lumo pactum-helper morvin_board_state)
target_link_libraries(test_messaging_servers PRIVATE morvin_private_headers)
target_compile_definitions(test_messaging_servers PRIVATE
                           MORVIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
