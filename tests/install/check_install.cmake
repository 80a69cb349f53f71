# The installed tree: installs this build into a folder of its own, one
# component after the other, checks what each lays out, then builds a small
# C program against the tree both ways (pkg-config, find_package(morvin)) and
# runs each on the simulated board, inside the installed morvin-sandbox.
#   cmake -DSETTINGS=<install-test-settings.cmake> -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})

set(root ${WORK}/root)
set(lib ${root}/${LIBDIR})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_files)
  foreach(file ${ARGN})
    if(NOT EXISTS ${root}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endfunction()

function(expect_no_files)
  foreach(file ${ARGN})
    if(EXISTS ${root}/${file})
      message(FATAL_ERROR "installed by the wrong component: ${file}")
    endif()
  endforeach()
endfunction()

function(expect_link link target)
  file(READ_SYMLINK ${root}/${link} points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${link} points to '${points_to}', not '${target}'")
  endif()
endfunction()

function(install_component component)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${root} --component ${component})
endfunction()

set(runtime_files ${LIBDIR}/libmorvin.so.${VERSION} ${LIBDIR}/libmorvin.so.0)
set(devel_files ${LIBDIR}/libmorvin.so ${INCLUDEDIR}/morvin.h ${LIBDIR}/pkgconfig/morvin.pc
                ${LIBDIR}/cmake/morvin/morvinConfig.cmake
                ${LIBDIR}/cmake/morvin/morvinConfigVersion.cmake
                ${LIBDIR}/cmake/morvin/morvinTargets.cmake)
set(board_files ${LIBDIR}/libkelbo.so.0 ${LIBDIR}/libtovik.so.0 ${LIBDIR}/libvask.so.0
                ${LIBDIR}/libvexo.so.0 ${BINDIR}/morvin-sandbox
                ${LIBDIR}/cmake/morvin/morvinBoardTargets.cmake)

# A board image: the library alone, with its soname link.
install_component(runtime)
expect_files(${runtime_files})
expect_no_files(${devel_files} ${board_files})
expect_link(${LIBDIR}/libmorvin.so.0 libmorvin.so.${VERSION})
run(${READELF} -d ${lib}/libmorvin.so.0)
if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[libmorvin\\.so\\.0\\]")
  message(FATAL_ERROR "installed library without the soname libmorvin.so.0:\n${run_output}")
endif()
if(run_output MATCHES "\\((RPATH|RUNPATH)\\)")
  message(FATAL_ERROR "installed library keeps a run path of the build:\n${run_output}")
endif()

# What an application is built with.
install_component(devel)
expect_files(${devel_files})
expect_no_files(${board_files})
expect_link(${LIBDIR}/libmorvin.so libmorvin.so.0)
file(SHA256 ${SOURCE_DIR}/include/morvin.h source_header)
file(SHA256 ${root}/${INCLUDEDIR}/morvin.h installed_header)
if(NOT source_header STREQUAL installed_header)
  message(FATAL_ERROR "installed morvin.h differs from include/morvin.h")
endif()

# The simulated board, to run on.
install_component(board-sim)
expect_files(${board_files})

# pkg-config answers from the installed tree only.
set(pkg_env ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_PATH --unset=PKG_CONFIG_SYSROOT_DIR
            PKG_CONFIG_LIBDIR=${lib}/pkgconfig)
run(${pkg_env} ${PKG_CONFIG} --modversion morvin)
string(STRIP "${run_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "morvin.pc says version '${pc_version}', not '${VERSION}'")
endif()
run(${pkg_env} ${PKG_CONFIG} --cflags --libs morvin)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
# A sanitized library needs its runtime loaded first, by the program.
set(c_flags "")
if(SANITIZE)
  set(c_flags -fsanitize=${SANITIZE})
endif()
# The linker finds the libraries that libmorvin needs beside it.
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${c_flags} ${SOURCE}/consumer/consumer.c ${pc_flags}
    ${link_flags} -Wl,-rpath-link,${lib} -o ${WORK}/consumer-pkgconfig)

# find_package(morvin) in a project of its own. Cross-built, the installed
# tree is one more root to find packages in.
string(JOIN " " c_flags_text ${c_flags})
set(configure_args -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${c_flags_text}"
                   "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS} -Wl,-rpath-link,${lib}")
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(TOOLCHAIN)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_FIND_ROOT_PATH=${root})
else()
  list(APPEND configure_args -DCMAKE_PREFIX_PATH=${root})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE}/consumer -B ${WORK}/consumer-build ${configure_args})
run(${CMAKE_COMMAND} --build ${WORK}/consumer-build)
file(STRINGS ${WORK}/consumer-build/CMakeCache.txt morvin_dir REGEX "^morvin_DIR:")
if(NOT morvin_dir MATCHES "${root}/")
  message(FATAL_ERROR "find_package(morvin) found another package: ${morvin_dir}")
endif()

# Each program restarts the simulated board through the installed library.
foreach(program ${WORK}/consumer-pkgconfig ${WORK}/consumer-build/consumer)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib}
      ${EMULATOR} ${root}/${BINDIR}/morvin-sandbox ${program})
  message(STATUS "${program}: ${run_output}")
endforeach()
