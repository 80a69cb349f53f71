# dynamic_symbols(FILE OPTION OUT): the names of FILE's dynamic symbols as
# `${NM} -D OPTION` lists them (--defined-only, --undefined-only), without
# their versions.
function(dynamic_symbols file option out)
  execute_process(COMMAND ${NM} -D ${option} ${file} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${file}")
  endif()
  string(REPLACE "\n" ";" lines "${nm_out}")
  set(names "")
  foreach(line ${lines})
    # "[<address>] <type> <name>[@<version>]"; version nodes (type A) are not symbols.
    if(line MATCHES "^[0-9a-fA-F ]* ([A-Za-z]) ([^ @]+)" AND NOT CMAKE_MATCH_1 STREQUAL "A")
      list(APPEND names ${CMAKE_MATCH_2})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
