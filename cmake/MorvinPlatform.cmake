# A substitute for one of the board's closed libraries: its own shared
# library with the board's soname and its header beside it, installed with
# the simulated board (component board-sim).
function(morvin_platform_library name)
  cmake_parse_arguments(ARG "" "SOVERSION;OUTPUT_NAME" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${name})
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    VERSION ${ARG_SOVERSION}.0.0
    SOVERSION ${ARG_SOVERSION}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/morvin-board>)
  target_link_libraries(${name} PRIVATE morvin_board_state morvin_base ${ARG_LIBRARIES})
  morvin_warnings(${name})
  morvin_install_board_library(${name})
endfunction()
