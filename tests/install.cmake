# The installed tree (cmake --install of this build into a prefix under a
# temporary folder), as an application developer meets it with the source
# and build trees out of sight: what each component lays out, the tool, a
# small C program built against the tree with pkg-config and with
# find_package(morvin) by the README's commands, and the installed simulated
# board over a restart and the next boot. A cross build installs into a copy
# of its sysroot and runs everything under qemu-aarch64.
get_filename_component(MORVIN_SOURCE_REAL ${PROJECT_SOURCE_DIR} REALPATH)
get_filename_component(MORVIN_BUILD_REAL ${CMAKE_BINARY_DIR} REALPATH)
set(MORVIN_INSTALL_TEST_SETTINGS ${CMAKE_CURRENT_BINARY_DIR}/install-test-settings.sh)
file(CONFIGURE OUTPUT ${MORVIN_INSTALL_TEST_SETTINGS} @ONLY CONTENT [==[
# shellcheck shell=bash
build_dir='@CMAKE_BINARY_DIR@'
source_dir='@PROJECT_SOURCE_DIR@'
hidden_trees=('@MORVIN_SOURCE_REAL@' '@MORVIN_BUILD_REAL@')
consumer_source='@CMAKE_CURRENT_SOURCE_DIR@/install/consumer'
version='@PROJECT_VERSION@'
libdir='@CMAKE_INSTALL_LIBDIR@'
includedir='@CMAKE_INSTALL_INCLUDEDIR@'
bindir='@CMAKE_INSTALL_BINDIR@'
libexecdir='@MORVIN_INSTALL_LIBEXECDIR@'
datadir='@MORVIN_INSTALL_DATADIR@'
c_compiler='@CMAKE_C_COMPILER@'
cross='@CMAKE_CROSSCOMPILING@'
sysroot='@MORVIN_AARCH64_SYSROOT@'
qemu='@MORVIN_QEMU_AARCH64@'
sanitize='@MORVIN_SANITIZE@'
readelf='@CMAKE_READELF@'
objcopy='@CMAKE_OBJCOPY@'
]==])
add_test(NAME install.consumer
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh
                 ${MORVIN_INSTALL_TEST_SETTINGS})
set_tests_properties(install.consumer PROPERTIES TIMEOUT 300)
