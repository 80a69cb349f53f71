# The ABI guard of a shared library (libabigail): writes the library's ABI
# with abidw and compares it with the committed baseline.
#
#   cmake -DLIBRARY=<lib.so> -DBASELINE=<file.abi> -DCURRENT=<file.abi>
#         [-DABIDW=abidw] [-DABIDIFF=abidiff] [-DMODE=check|update]
#         [-DUPDATE_COMMAND=<what to run to update the baseline>]
#         -P check_abi.cmake
#
# check (default): fails when the exported symbol list differs from the
#   baseline's in any way, or when abidiff reports any change at all
#   (incompatible or not), and says how to update the baseline on purpose.
# update: writes the library's ABI to BASELINE.
#
# The ABI is written without the architecture, so that the build for the
# board and the native build are held to the same baseline, and without
# paths, so that it does not depend on where the tree was built.
cmake_minimum_required(VERSION 3.25)

set(abidw_options --no-architecture --no-corpus-path --no-comp-dir-path --short-locs
                  --type-id-style hash --drop-undefined-syms)

if(NOT ABIDW)
  set(ABIDW abidw)
endif()
if(NOT ABIDIFF)
  set(ABIDIFF abidiff)
endif()
if(NOT MODE)
  set(MODE check)
endif()
if(NOT UPDATE_COMMAND)
  set(UPDATE_COMMAND "scripts/update-abi-baseline.sh")
endif()
foreach(var LIBRARY BASELINE)
  if(NOT ${var})
    message(FATAL_ERROR "check_abi.cmake: ${var} is not set")
  endif()
endforeach()
if(MODE STREQUAL "check" AND NOT CURRENT)
  message(FATAL_ERROR "check_abi.cmake: CURRENT is not set")
endif()
foreach(tool ABIDW ABIDIFF)
  find_program(${tool}_PATH ${${tool}})
  if(NOT ${tool}_PATH)
    message(FATAL_ERROR "${${tool}} not found: install Debian's abigail-tools "
                        "(scripts/setup.sh does)")
  endif()
endforeach()

# The exported functions and variables named in an ABI file.
function(exported_symbols abi_file out_var)
  file(STRINGS ${abi_file} lines REGEX "<elf-symbol name='")
  set(names "")
  foreach(line ${lines})
    if(line MATCHES "<elf-symbol name='([^']+)'")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(SORT names)
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "update")
  set(output ${BASELINE})
else()
  set(output ${CURRENT})
endif()
get_filename_component(output_dir ${output} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
execute_process(COMMAND ${ABIDW_PATH} ${abidw_options} --out-file ${output} ${LIBRARY}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "abidw failed on ${LIBRARY} (${rc}):\n${err}")
endif()

# Without debug information abidw sees only symbol names, and abidiff would
# miss every change of a type: each exported symbol must have its
# declaration (a symbol that is an alias of another shares its declaration).
exported_symbols(${output} symbols)
file(READ ${output} abi_text)
string(REGEX MATCHALL "elf-symbol-id='[^']+'" ids "${abi_text}")
string(REGEX REPLACE "elf-symbol-id='([^']+)'" "\\1" described "${ids}")
file(STRINGS ${output} alias_lines REGEX "<elf-symbol name='[^']+'.* alias='")
foreach(line ${alias_lines})
  if(line MATCHES "<elf-symbol name='([^']+)'.* alias='([^']+)'")
    set(name ${CMAKE_MATCH_1})
    string(REPLACE "," ";" aliases "${CMAKE_MATCH_2}")
    foreach(alias ${aliases})
      if(alias IN_LIST described OR name IN_LIST described)
        list(APPEND described ${name} ${alias})
      endif()
    endforeach()
  endif()
endforeach()
set(undescribed ${symbols})
if(described)
  list(REMOVE_ITEM undescribed ${described})
endif()
if(undescribed)
  list(JOIN undescribed "\n  " text)
  message(FATAL_ERROR "${LIBRARY} has no debug information for:\n  ${text}\n"
                      "The ABI check needs a build with -g (Debug or RelWithDebInfo).")
endif()

list(LENGTH symbols count)
if(MODE STREQUAL "update")
  message(STATUS "ABI baseline written: ${BASELINE} (${count} exported symbols)")
  return()
endif()

if(NOT EXISTS ${BASELINE})
  message(FATAL_ERROR "no ABI baseline at ${BASELINE}: make it with ${UPDATE_COMMAND}")
endif()

string(CONCAT hint "If this change of the library's interface is intended, update the baseline on "
                     "purpose and commit it with the change:\n  ${UPDATE_COMMAND}\n"
                     "Applications already linked against the library rely on every symbol and type in "
                     "the baseline: removing a symbol or changing a type needs a new soname, not a new "
                     "baseline.")

exported_symbols(${BASELINE} expected)
set(added ${symbols})
if(expected)
  list(REMOVE_ITEM added ${expected})
endif()
set(removed ${expected})
if(symbols)
  list(REMOVE_ITEM removed ${symbols})
endif()
set(problems "")
if(added)
  list(JOIN added "\n  " text)
  string(APPEND problems "exported symbols not in the baseline:\n  ${text}\n")
endif()
if(removed)
  list(JOIN removed "\n  " text)
  string(APPEND problems "symbols of the baseline no longer exported:\n  ${text}\n")
endif()

execute_process(COMMAND ${ABIDIFF_PATH} ${BASELINE} ${output}
                RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE report)
# abidiff's result is a bit set: 1 error, 2 usage error, 4 ABI change,
# 8 incompatible ABI change.
if(NOT rc MATCHES "^[0-9]+$" OR rc EQUAL 1 OR rc EQUAL 2 OR rc EQUAL 3)
  message(FATAL_ERROR "abidiff failed (${rc}):\n${report}")
endif()
math(EXPR incompatible "${rc} & 8")
math(EXPR changed "${rc} & 4")
if(incompatible)
  string(APPEND problems "abidiff: incompatible ABI change\n")
elseif(changed)
  string(APPEND problems "abidiff: ABI change\n")
endif()

if(problems)
  message(FATAL_ERROR "The ABI of ${LIBRARY} differs from the baseline ${BASELINE}:\n"
                      "${problems}\n${report}\n${hint}")
endif()
message(STATUS "ABI as in ${BASELINE}: ${count} exported symbols")
