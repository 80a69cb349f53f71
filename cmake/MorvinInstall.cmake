# What `cmake --install` lays out, by component:
#   runtime    libmorvin.so.0 with its soname link, and the morvin tool: what
#              a board image takes.
#   devel      the libmorvin.so link, the public header morvin.h, the
#              pkg-config file morvin.pc, the CMake package (find_package(morvin)
#              gives morvin::morvin), and for building applications for the
#              board the toolchain file and the recipe of the board's sysroot
#              (share/morvin/).
#   board-sim  the substitutes of the board's libraries, the simulated board
#              (morvin-sim and morvin-sandbox in bin/, its servers in
#              libexec/morvin/, the sample LMC list in share/morvin/): only for
#              a simulated board, since a real board image has the real
#              services.
#
# The installed tree is relocatable: every program and library finds the
# libraries it needs through a run path relative to its own folder
# ($ORIGIN), morvin.pc and the CMake package find their paths from where
# they lie, and morvin-sim finds its servers, the tool and the sample list
# relative to itself. Nothing installed names the source or the build tree.
#
# Included before the subdirectories, whose CMakeLists assign their targets
# to components with the functions below; morvin_install_package() at the
# end of the top-level CMakeLists.txt adds the package files.
include(CMakePackageConfigHelpers)

set(MORVIN_INSTALL_LIBEXECDIR ${CMAKE_INSTALL_LIBEXECDIR}/morvin)
set(MORVIN_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/morvin)
set(MORVIN_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvin)
set(MORVIN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# `out` = the path from the installed folder `from` to the installed folder
# `to` (both relative to the prefix, as GNUInstallDirs gives them), "." for
# the same folder. Relative folders give a path that holds in any prefix.
function(morvin_install_relative_path out from to)
  file(RELATIVE_PATH path /prefix/${from} /prefix/${to})
  string(REGEX REPLACE "/$" "" path "${path}")
  if(path STREQUAL "")
    set(path .)
  endif()
  set(${out} ${path} PARENT_SCOPE)
endfunction()

# The installed target finds the libraries of the prefix from `destination`,
# the folder it is installed in.
function(morvin_install_rpath target destination)
  morvin_install_relative_path(to_libraries ${destination} ${CMAKE_INSTALL_LIBDIR})
  if(to_libraries STREQUAL ".")
    set(run_path "$ORIGIN")
  else()
    set(run_path "$ORIGIN/${to_libraries}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${run_path}")
endfunction()

# morvin_install_programs(COMPONENT component [LIBEXEC] TARGETS target...)
#   Programs of a component, in bin/, or with LIBEXEC in libexec/morvin/ (the
#   helper programs that only morvin-sim starts).
function(morvin_install_programs)
  cmake_parse_arguments(ARG "LIBEXEC" "COMPONENT" "TARGETS" ${ARGN})
  set(destination ${CMAKE_INSTALL_BINDIR})
  if(ARG_LIBEXEC)
    set(destination ${MORVIN_INSTALL_LIBEXECDIR})
  endif()
  foreach(target ${ARG_TARGETS})
    morvin_install_rpath(${target} ${destination})
    install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT ${ARG_COMPONENT})
  endforeach()
endfunction()

# A substitute of a board library (morvin_platform_library()): component
# board-sim, with its header in include/morvin-board/. The substitutes form
# an export set of their own, since the package's libmorvin refers to them
# (see morvinConfig.cmake).
function(morvin_install_board_library target)
  morvin_install_rpath(${target} ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS ${target} EXPORT morvinBoardTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT board-sim NAMELINK_SKIP)
  get_target_property(directory ${target} SOURCE_DIR)
  file(GLOB headers ${directory}/*.h)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morvin-board
          COMPONENT board-sim)
  set_property(GLOBAL APPEND PROPERTY MORVIN_BOARD_LIBRARY_TARGETS ${target})
endfunction()

# libmorvin.so.0 (runtime) with its header and link for building (devel).
function(morvin_install_library target)
  morvin_install_rpath(${target} ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS ${target} EXPORT morvinTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel)
  install(FILES ${PROJECT_SOURCE_DIR}/include/morvin.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)
endfunction()

# What morvin.pc adds for a cross build: the cross linker looks for the
# libraries that libmorvin needs (LTTng-UST and its own) only where it is
# told, and they lie in the board's sysroot, which pkg-config names as
# pc_sysrootdir (PKG_CONFIG_SYSROOT_DIR).
function(morvin_pc_sysroot_link_flags out)
  set(flags "")
  if(CMAKE_CROSSCOMPILING)
    foreach(directory ${LTTNG_UST_LIBRARY_DIRS})
      foreach(root ${CMAKE_FIND_ROOT_PATH})
        string(FIND "${directory}/" "${root}/" at)
        if(at EQUAL 0)
          string(LENGTH "${root}" length)
          string(SUBSTRING "${directory}" ${length} -1 on_board)
          list(APPEND flags "-Wl,-rpath-link,\${pc_sysrootdir}${on_board}")
          break()
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES flags)
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# The package files: the CMake package, morvin.pc, and the files for
# building an application for the board.
function(morvin_install_package)
  get_property(board_targets GLOBAL PROPERTY MORVIN_BOARD_LIBRARY_TARGETS)
  install(EXPORT morvinBoardTargets NAMESPACE morvin:: FILE morvinBoardTargets.cmake
          DESTINATION ${MORVIN_CMAKE_PACKAGE_DIR} COMPONENT board-sim)
  install(EXPORT morvinTargets NAMESPACE morvin:: FILE morvinTargets.cmake
          DESTINATION ${MORVIN_CMAKE_PACKAGE_DIR} COMPONENT devel)

  string(JOIN " " MORVIN_BOARD_LIBRARIES_TEXT ${board_targets})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/morvinConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/morvinConfig.cmake
                                INSTALL_DESTINATION ${MORVIN_CMAKE_PACKAGE_DIR}
                                PATH_VARS CMAKE_INSTALL_LIBDIR)
  # The soname stays libmorvin.so.0 for every 0.x release.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/morvinConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/morvinConfig.cmake
                ${PROJECT_BINARY_DIR}/morvinConfigVersion.cmake
          DESTINATION ${MORVIN_CMAKE_PACKAGE_DIR} COMPONENT devel)

  morvin_install_relative_path(MORVIN_PC_TO_PREFIX ${MORVIN_PKGCONFIG_DIR} .)
  # A program of a native build (a simulated board on a PC) runs with the
  # prefix's libmorvin wherever the prefix lies. A program for the board
  # finds it where the board keeps its libraries, and carries no folder of
  # the machine it was built on.
  set(run_path "")
  if(NOT CMAKE_CROSSCOMPILING)
    set(run_path "-Wl,-rpath,\${libdir}")
  endif()
  morvin_pc_sysroot_link_flags(sysroot_link_flags)
  string(JOIN " " MORVIN_PC_LIBS "-L\${libdir} -Wl,-rpath-link,\${libdir}" ${run_path}
         ${sysroot_link_flags} -lmorvin)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/morvin.pc.in ${PROJECT_BINARY_DIR}/morvin.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/morvin.pc DESTINATION ${MORVIN_PKGCONFIG_DIR}
          COMPONENT devel)

  install(FILES ${PROJECT_SOURCE_DIR}/cmake/toolchain-aarch64.cmake
          DESTINATION ${MORVIN_INSTALL_DATADIR} COMPONENT devel)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/make-aarch64-sysroot.sh
          DESTINATION ${MORVIN_INSTALL_DATADIR} COMPONENT devel)
endfunction()
