# The morvin tool and the board simulator, run as child processes; the
# manual pages and the bash completion.
add_library(morvin_cli_child STATIC ${CMAKE_CURRENT_SOURCE_DIR}/cli_child.cpp)
target_include_directories(morvin_cli_child PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
morvin_warnings(morvin_cli_child)

find_package(nlohmann_json 3 REQUIRED)
# Its ready-line case runs fifty subscriptions and restarts one after the
# other, each program emulated under qemu in the aarch64 run.
morvin_test(test_cli_tool SOURCES test_cli_tool.cpp TIMEOUT 240
            LIBRARIES morvin_cli_child nlohmann_json::nlohmann_json)
target_compile_definitions(test_cli_tool PRIVATE MORVIN_TOOL_PATH="$<TARGET_FILE:morvin_tool>"
                           MORVIN_VERSION="${PROJECT_VERSION}")
add_dependencies(test_cli_tool morvin_tool)

# A program of a simulated boot that subscribes, orders and then marks that
# its order returned.
add_executable(sim_order_child sim_order_child.cpp ${PROJECT_SOURCE_DIR}/tools/proc_thread.cpp)
target_include_directories(sim_order_child PRIVATE ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(sim_order_child PRIVATE morvin Threads::Threads)
morvin_warnings(sim_order_child)

# morvin trace against the machine's lttng-sessiond; the test asks the
# daemon itself which sessions are left. Its sessions give every program of
# the machine that loads the library buffers of its own (one per CPU) while
# they last, which slows the daemon for everyone: one at a time.
pkg_check_modules(LTTNG_CTL REQUIRED IMPORTED_TARGET lttng-ctl)
morvin_test(test_cli_trace SOURCES test_cli_trace.cpp TIMEOUT 240 RESOURCE_LOCK morvin_trace_sessions
            LIBRARIES morvin_cli_child nlohmann_json::nlohmann_json PkgConfig::LTTNG_CTL)
target_compile_definitions(test_cli_trace PRIVATE MORVIN_TOOL_PATH="$<TARGET_FILE:morvin_tool>"
                           MORVIN_SIM_PATH="$<TARGET_FILE:morvin-sim>")
add_dependencies(test_cli_trace morvin_tool morvin-sim)

morvin_test(test_sim SOURCES test_sim.cpp LIBRARIES morvin_cli_child morvin_boot_state)
target_compile_definitions(test_sim PRIVATE MORVIN_SIM_PATH="$<TARGET_FILE:morvin-sim>"
                           MORVIN_SANDBOX_PATH="$<TARGET_FILE:morvin-sandbox>"
                           MORVIN_ORDER_CHILD_PATH="$<TARGET_FILE:sim_order_child>"
                           MORVIN_VERSION="${PROJECT_VERSION}")
add_dependencies(test_sim morvin-sim morvin-sandbox morvin_tool sim_order_child)

# The manual pages as built render without a warning, and each page and the
# completion is installed with what it documents.
add_test(NAME cli.man_pages
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli_man_check.sh ${MORVIN_MAN_DIRECTORY}
                 ${PROJECT_BINARY_DIR} ${MORVIN_TOOL_COMPONENT} ${PROJECT_SOURCE_DIR}/tests/abi/exports.txt)
set_tests_properties(cli.man_pages PROPERTIES TIMEOUT 120)
# The completion function, run in bash over partial command lines.
add_test(NAME cli.completion
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli_completion_check.sh
                 ${PROJECT_SOURCE_DIR}/docs/bash-completion/morvin)

# The demo itself, stage by stage. It needs every unit of the library and
# the simulated servers; LTTng's stage is checked when lttng-sessiond runs.
add_test(NAME cli.demo
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli_demo_check.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR})
# Its trace is a session of morvin trace.
set_tests_properties(cli.demo PROPERTIES TIMEOUT 180 RESOURCE_LOCK morvin_trace_sessions)
if(CMAKE_CROSSCOMPILING AND MORVIN_AARCH64_SYSROOT)
  # The demo's programs are started by the shell, through the kernel's
  # binfmt_misc handler, which finds the target's files here.
  set_tests_properties(cli.demo PROPERTIES ENVIRONMENT
                       "QEMU_LD_PREFIX=${MORVIN_AARCH64_SYSROOT};MORVIN_EMULATOR=qemu-aarch64")
endif()
