# Tracing: the provider and the trace statement against real LTTng sessions,
# and the trace-format helper's substitute.
morvin_test(test_tracing SOURCES test_tracing.cpp)
target_link_libraries(test_tracing PRIVATE morvin_private_headers)
target_include_directories(test_tracing PRIVATE ${PROJECT_SOURCE_DIR}/platform/vexo)
# The program's vexo functions take the place of the board library's.
set_target_properties(test_tracing PROPERTIES ENABLE_EXPORTS ON)

# Loads the library at run time; linked with neither it nor LTTng-UST.
add_executable(tracing_dlopen_child tracing_dlopen_child.cpp)
target_include_directories(tracing_dlopen_child PRIVATE ${LTTNG_UST_INCLUDE_DIRS})
target_link_libraries(tracing_dlopen_child PRIVATE ${CMAKE_DL_LIBS})
morvin_warnings(tracing_dlopen_child)
add_dependencies(test_tracing tracing_dlopen_child morvin vexo)
target_compile_definitions(test_tracing PRIVATE
  MORVIN_DLOPEN_CHILD="$<TARGET_FILE:tracing_dlopen_child>"
  MORVIN_LIBRARY_FILE="$<TARGET_FILE:morvin>"
  MORVIN_VEXO_FILE="$<TARGET_FILE:vexo>")

morvin_test(test_vexo SOURCES test_vexo.cpp LIBRARIES vexo)
