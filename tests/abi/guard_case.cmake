# One case of the ABI guard's own test: makes a baseline of BASE_LIBRARY,
# checks LIBRARY against it, and expects the check to pass (EXPECT=pass) or
# to stop (EXPECT=fail) with a message that matches each regular expression
# of MATCH (separated by "&").
#   cmake -DCHECK=check_abi.cmake -DBASE_LIBRARY=... -DLIBRARY=... -DWORK=<dir>
#         -DEXPECT=pass|fail [-DMATCH=re&...] [-DABIDW=...] [-DABIDIFF=...]
#         -P guard_case.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
set(tools -DABIDW=${ABIDW} -DABIDIFF=${ABIDIFF})
execute_process(COMMAND ${CMAKE_COMMAND} ${tools} -DMODE=update -DLIBRARY=${BASE_LIBRARY}
                        -DBASELINE=${WORK}/baseline.abi -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "making the baseline failed:\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} ${tools} -DLIBRARY=${LIBRARY}
                        -DBASELINE=${WORK}/baseline.abi -DCURRENT=${WORK}/current.abi
                        -DUPDATE_COMMAND=update-the-probe-baseline -P ${CHECK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(EXPECT STREQUAL "pass")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ABI check stopped a change it should let pass")
  endif()
elseif(EXPECT STREQUAL "fail")
  if(rc EQUAL 0)
    message(FATAL_ERROR "the ABI check let a change pass that it should stop")
  endif()
  # CMake wraps the text of a message at the width of the terminal, and where
  # depends on the length of the paths in it: match it with its white space
  # run together.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  string(REPLACE "&" ";" expressions "${MATCH}")
  foreach(re ${expressions})
    if(NOT flat MATCHES "${re}")
      message(FATAL_ERROR "the ABI check stopped without saying: ${re}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "EXPECT must be pass or fail")
endif()
