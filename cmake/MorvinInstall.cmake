# What `cmake --install` lays out, by component:
#   runtime    libmorvin.so.0 and its soname link: what a board image needs.
#   devel      the libmorvin.so link, the public header morvin.h, the
#              pkg-config file morvin.pc and the CMake package
#              (find_package(morvin) gives morvin::morvin).
#   board-sim  the substitutes of the board's libraries, the simulated board
#              and the tools: only for a simulated board, since a real board
#              image has the real services.
# Included at the end of the top-level CMakeLists.txt, when every target
# exists.
include(CMakePackageConfigHelpers)

set(MORVIN_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvin)
set(MORVIN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS morvin EXPORT morvinTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT devel)
install(FILES ${PROJECT_SOURCE_DIR}/include/morvin.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT devel)

# The simulated board: every shared library under platform/ (each with the
# board's soname) with its header, every shared library and program under
# sim/ and tools/, as they are added. The substitutes form an export set of
# their own, since the package's libmorvin refers to them (see
# morvinConfig.cmake).
function(morvin_install_board_sim directory)
  string(FIND "${directory}/" "${PROJECT_SOURCE_DIR}/platform/" at)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" AND at EQUAL 0)
      install(TARGETS ${target} EXPORT morvinBoardTargets
              LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT board-sim NAMELINK_SKIP)
      file(GLOB headers ${directory}/*.h)
      install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morvin-board
              COMPONENT board-sim)
      set_property(GLOBAL APPEND PROPERTY MORVIN_BOARD_LIBRARY_TARGETS ${target})
    elseif(type STREQUAL "SHARED_LIBRARY")
      install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
              COMPONENT board-sim NAMELINK_SKIP)
    elseif(type STREQUAL "EXECUTABLE")
      install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT board-sim)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    morvin_install_board_sim(${subdirectory})
  endforeach()
endfunction()
foreach(directory platform sim tools)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${directory}/CMakeLists.txt)
    morvin_install_board_sim(${PROJECT_SOURCE_DIR}/${directory})
  endif()
endforeach()
get_property(MORVIN_BOARD_LIBRARY_TARGETS GLOBAL PROPERTY MORVIN_BOARD_LIBRARY_TARGETS)
install(EXPORT morvinBoardTargets NAMESPACE morvin:: FILE morvinBoardTargets.cmake
        DESTINATION ${MORVIN_CMAKE_PACKAGE_DIR} COMPONENT board-sim)

install(EXPORT morvinTargets NAMESPACE morvin:: FILE morvinTargets.cmake
        DESTINATION ${MORVIN_CMAKE_PACKAGE_DIR} COMPONENT devel)
string(JOIN " " MORVIN_BOARD_LIBRARIES_TEXT ${MORVIN_BOARD_LIBRARY_TARGETS})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/morvinConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/morvinConfig.cmake
                              INSTALL_DESTINATION ${MORVIN_CMAKE_PACKAGE_DIR})
# The soname stays libmorvin.so.0 for every 0.x release.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morvinConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/morvinConfig.cmake ${PROJECT_BINARY_DIR}/morvinConfigVersion.cmake
        DESTINATION ${MORVIN_CMAKE_PACKAGE_DIR} COMPONENT devel)

file(RELATIVE_PATH MORVIN_PC_TO_PREFIX /prefix/${MORVIN_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" MORVIN_PC_TO_PREFIX "${MORVIN_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/morvin.pc.in ${PROJECT_BINARY_DIR}/morvin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/morvin.pc DESTINATION ${MORVIN_PKGCONFIG_DIR} COMPONENT devel)

