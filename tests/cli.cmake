# The morvin tool and the board simulator, run as child processes.
add_library(morvin_cli_child STATIC ${CMAKE_CURRENT_SOURCE_DIR}/cli_child.cpp)
target_include_directories(morvin_cli_child PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
morvin_warnings(morvin_cli_child)

find_package(nlohmann_json 3 REQUIRED)
morvin_test(test_cli_tool SOURCES test_cli_tool.cpp
            LIBRARIES morvin_cli_child nlohmann_json::nlohmann_json)
target_compile_definitions(test_cli_tool PRIVATE MORVIN_TOOL_PATH="$<TARGET_FILE:morvin_tool>")
add_dependencies(test_cli_tool morvin_tool)

morvin_test(test_sim SOURCES test_sim.cpp LIBRARIES morvin_cli_child morvin_boot_state)
target_compile_definitions(test_sim PRIVATE MORVIN_SIM_PATH="$<TARGET_FILE:morvin-sim>")
add_dependencies(test_sim morvin-sim morvin_tool)

# The demo itself, stage by stage. It needs every unit of the library and
# the simulated servers; LTTng's stage is checked when lttng-sessiond runs.
add_test(NAME cli.demo
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/cli_demo_check.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR})
set_tests_properties(cli.demo PROPERTIES TIMEOUT 180)
if(CMAKE_CROSSCOMPILING AND MORVIN_AARCH64_SYSROOT)
  # The demo's programs are started by the shell, through the kernel's
  # binfmt_misc handler, which finds the target's files here.
  set_tests_properties(cli.demo PROPERTIES ENVIRONMENT
                       "QEMU_LD_PREFIX=${MORVIN_AARCH64_SYSROOT};MORVIN_EMULATOR=qemu-aarch64")
endif()
