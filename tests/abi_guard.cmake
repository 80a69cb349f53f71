# The ABI guard (libabigail): libmorvin.so.0 against the committed baseline
# abi/libmorvin.so.0.abi, and the guard itself tried on a small library with
# the changes it must stop or let pass.
find_program(MORVIN_ABIDW abidw)
find_program(MORVIN_ABIDIFF abidiff)
if(NOT MORVIN_ABIDW OR NOT MORVIN_ABIDIFF)
  # The checks then fail and say what to install.
  set(MORVIN_ABIDW abidw)
  set(MORVIN_ABIDIFF abidiff)
endif()
set(MORVIN_ABI_CHECK ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_abi.cmake)

# abidiff sees changes of types only through debug information.
if(NOT CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  message(STATUS "ABI guard left out: a ${CMAKE_BUILD_TYPE} build has no debug information")
  return()
endif()

add_test(NAME abi.baseline
         COMMAND ${CMAKE_COMMAND} -DABIDW=${MORVIN_ABIDW} -DABIDIFF=${MORVIN_ABIDIFF}
                 -DLIBRARY=$<TARGET_FILE:morvin>
                 -DBASELINE=${PROJECT_SOURCE_DIR}/abi/libmorvin.so.0.abi
                 -DCURRENT=${CMAKE_BINARY_DIR}/abi/libmorvin.so.0.abi
                 -DUPDATE_COMMAND=scripts/update-abi-baseline.sh
                 -P ${MORVIN_ABI_CHECK})

# case | compile definition of the changed library | expected | what the
# message says, as regular expressions separated by "&"
set(cases
    "unchanged||pass|"
    "internal_change|PROBE_INTERNAL_CHANGE|pass|"
    "removed_function|PROBE_REMOVED_FUNCTION|fail|no longer exported&probe_write"
    "removed_variable|PROBE_REMOVED_VARIABLE|fail|no longer exported&probe_count"
    "added_function|PROBE_ADDED_FUNCTION|fail|not in the baseline&probe_clear"
    "grown_struct|PROBE_GROWN_STRUCT|fail|type size changed from 160 to 192"
    "wider_parameter|PROBE_WIDER_PARAMETER|fail|type size changed from 32 to 64"
    "no_debug_info|NO_DEBUG_INFO|fail|no debug information")
foreach(variant base ${cases})
  string(REPLACE "|" ";" fields "${variant}|")
  list(GET fields 0 name)
  set(library morvin_abi_probe_${name})
  add_library(${library} SHARED abi/guard/probe.c)
  set_target_properties(${library} PROPERTIES
    OUTPUT_NAME probe SOVERSION 0 C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/abi-probe/${name})
  # Sanitizers would export symbols of their own from it.
  target_compile_options(${library} PRIVATE -fno-sanitize=all)
  if(name STREQUAL "base")
    continue()
  endif()
  list(GET fields 1 definition)
  list(GET fields 2 expect)
  list(GET fields 3 match)
  if(definition STREQUAL "NO_DEBUG_INFO")
    target_compile_options(${library} PRIVATE -g0)
  elseif(definition)
    target_compile_definitions(${library} PRIVATE ${definition})
  endif()
  if(expect STREQUAL "fail" AND NOT definition STREQUAL "NO_DEBUG_INFO")
    set(match "${match}&update-the-probe-baseline")
  endif()
  add_test(NAME abi.guard.${name}
           COMMAND ${CMAKE_COMMAND} -DABIDW=${MORVIN_ABIDW} -DABIDIFF=${MORVIN_ABIDIFF}
                   -DCHECK=${MORVIN_ABI_CHECK}
                   -DBASE_LIBRARY=$<TARGET_FILE:morvin_abi_probe_base>
                   -DLIBRARY=$<TARGET_FILE:${library}>
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/abi-guard/${name}
                   -DEXPECT=${expect} "-DMATCH=${match}"
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/guard_case.cmake)
endforeach()
