# The installed tree (cmake --install of this build): what each component
# lays out, and a small C program built against it with pkg-config and with
# find_package(morvin), run on the simulated board.
set(MORVIN_INSTALL_TEST_SETTINGS ${CMAKE_CURRENT_BINARY_DIR}/install-test-settings.cmake)
file(CONFIGURE OUTPUT ${MORVIN_INSTALL_TEST_SETTINGS} @ONLY CONTENT [==[
set(BUILD_DIR "@CMAKE_BINARY_DIR@")
set(SOURCE_DIR "@PROJECT_SOURCE_DIR@")
set(SOURCE "@CMAKE_CURRENT_SOURCE_DIR@/install")
set(WORK "@CMAKE_CURRENT_BINARY_DIR@/install-test")
set(VERSION "@PROJECT_VERSION@")
set(LIBDIR "@CMAKE_INSTALL_LIBDIR@")
set(INCLUDEDIR "@CMAKE_INSTALL_INCLUDEDIR@")
set(BINDIR "@CMAKE_INSTALL_BINDIR@")
set(C_COMPILER "@CMAKE_C_COMPILER@")
set(GENERATOR "@CMAKE_GENERATOR@")
set(MAKE_PROGRAM "@CMAKE_MAKE_PROGRAM@")
set(TOOLCHAIN "@CMAKE_TOOLCHAIN_FILE@")
set(EMULATOR "@CMAKE_CROSSCOMPILING_EMULATOR@")
set(LINK_FLAGS "@CMAKE_EXE_LINKER_FLAGS@")
set(SANITIZE "@MORVIN_SANITIZE@")
set(PKG_CONFIG "@PKG_CONFIG_EXECUTABLE@")
set(READELF "@CMAKE_READELF@")
]==])
add_test(NAME install.consumer
         COMMAND ${CMAKE_COMMAND} -DSETTINGS=${MORVIN_INSTALL_TEST_SETTINGS}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.cmake)
set_tests_properties(install.consumer PROPERTIES TIMEOUT 120)
