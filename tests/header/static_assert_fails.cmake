# REBOOT_STATIC_ASSERT stops the compiler on a false condition in every
# language version that the header supports, and names the check.
#   cmake -DC_COMPILER=<cc> -DCXX_COMPILER=<c++> -DINCLUDE=<include/> -DWORK=<folder>
#         -P static_assert_fails.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/wrong_size.h
     "#include \"morvin.h\"\nREBOOT_STATIC_ASSERT(sizeof(reboot_description) == 371, wrong_size);\n")
foreach(case "c;c99;${C_COMPILER}" "c;c11;${C_COMPILER}" "c++;c++98;${CXX_COMPILER}"
             "c++;c++11;${CXX_COMPILER}")
  list(GET case 0 language)
  list(GET case 1 standard)
  list(GET case 2 compiler)
  execute_process(COMMAND ${compiler} -x ${language} -std=${standard} -fsyntax-only -I${INCLUDE}
                          ${WORK}/wrong_size.h
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(rc EQUAL 0)
    message(FATAL_ERROR "-std=${standard}: a false REBOOT_STATIC_ASSERT compiled")
  endif()
  if(NOT err MATCHES "wrong_size")
    message(FATAL_ERROR "-std=${standard}: the compiler's message does not name the check:\n${err}")
  endif()
  message(STATUS "-std=${standard}: stopped, naming the check")
endforeach()
