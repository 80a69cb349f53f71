# The LMC queries and the restart notice fed arbitrary server replies through
# the stand-in message service. The two units are compiled into the target,
# so that they carry its sanitizers; their calls into the service bind to
# the stand-in, their trace events are the library's.
morvin_fuzz_target(fuzz_server_replies
  SOURCES server_replies.cpp
          ${PROJECT_SOURCE_DIR}/src/booti/reboot_lmc_server.cpp
          ${PROJECT_SOURCE_DIR}/src/booti/reboot_event_server.cpp
          ${PROJECT_SOURCE_DIR}/tests/lumo_standin.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/trace_capture.cpp
  LIBRARIES PkgConfig::LTTNG_UST)
target_include_directories(fuzz_server_replies PRIVATE
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests
  ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR}/platform/lumo
  ${PROJECT_SOURCE_DIR}/platform/pactum-helper ${PROJECT_SOURCE_DIR}/platform/vexo)
target_link_libraries(fuzz_server_replies PRIVATE morvin_private_headers vexo)
set_target_properties(fuzz_server_replies PROPERTIES ENABLE_EXPORTS ON)
