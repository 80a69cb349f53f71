# Cross build for the board's architecture, 64-bit ARM Linux, with Debian's
# cross compiler (g++-aarch64-linux-gnu and its C library under
# /usr/aarch64-linux-gnu) and an arm64 sysroot as make-aarch64-sysroot.sh
# makes it (LTTng-UST and its libraries; for this project's own tests
# GoogleTest). Programs of the build run under qemu-aarch64.
#
# This file serves this project's own build (cmake/ of the source tree) and,
# installed as share/morvin/toolchain-aarch64.cmake, the build of an
# application against libmorvin installed into the sysroot. The sysroot is,
# the first that applies:
#   - MORVIN_AARCH64_SYSROOT, as a cache or environment variable;
#   - build/aarch64-sysroot of the source tree, when this file is the
#     source tree's and that folder exists;
#   - the nearest folder above this file that holds the sysroot's LTTng-UST,
#     when this file lies inside a sysroot (libmorvin installed there).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MORVIN_AARCH64_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${MORVIN_AARCH64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MORVIN_AARCH64_TRIPLET}-g++)

# What marks a folder as the sysroot.
set(_morvin_sysroot_mark usr/lib/${MORVIN_AARCH64_TRIPLET}/liblttng-ust.so)
if(NOT MORVIN_AARCH64_SYSROOT)
  if(DEFINED ENV{MORVIN_AARCH64_SYSROOT})
    set(MORVIN_AARCH64_SYSROOT $ENV{MORVIN_AARCH64_SYSROOT})
  elseif(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../build/aarch64-sysroot)
    set(MORVIN_AARCH64_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/aarch64-sysroot)
  else()
    set(_morvin_folder ${CMAKE_CURRENT_LIST_DIR})
    while(NOT MORVIN_AARCH64_SYSROOT)
      get_filename_component(_morvin_parent ${_morvin_folder} DIRECTORY)
      if(_morvin_parent STREQUAL _morvin_folder)
        break()
      endif()
      set(_morvin_folder ${_morvin_parent})
      if(EXISTS ${_morvin_folder}/${_morvin_sysroot_mark})
        set(MORVIN_AARCH64_SYSROOT ${_morvin_folder})
      endif()
    endwhile()
    unset(_morvin_folder)
    unset(_morvin_parent)
  endif()
endif()
if(NOT MORVIN_AARCH64_SYSROOT)
  message(FATAL_ERROR "no arm64 sysroot found above ${CMAKE_CURRENT_LIST_DIR}: make one with "
                      "make-aarch64-sysroot.sh, or name it with MORVIN_AARCH64_SYSROOT")
endif()
get_filename_component(MORVIN_AARCH64_SYSROOT "${MORVIN_AARCH64_SYSROOT}" ABSOLUTE)
if(NOT EXISTS ${MORVIN_AARCH64_SYSROOT}/${_morvin_sysroot_mark})
  message(FATAL_ERROR "no arm64 sysroot at ${MORVIN_AARCH64_SYSROOT}: "
                      "make it with make-aarch64-sysroot.sh")
endif()
unset(_morvin_sysroot_mark)
# try_compile projects read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVIN_AARCH64_SYSROOT)

# The compiler keeps its own C library; headers, libraries and packages of
# the target are looked up in the sysroot and the cross C library only (and
# in roots given as CMAKE_FIND_ROOT_PATH), programs on the build machine. A
# CMAKE_PREFIX_PATH inside the sysroot (libmorvin installed there) is
# searched as it is.
list(APPEND CMAKE_FIND_ROOT_PATH ${MORVIN_AARCH64_SYSROOT} /usr/${MORVIN_AARCH64_TRIPLET})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers from the sysroot's .pc files (morvin.pc of libmorvin
# installed in its /usr among them), with the sysroot prepended to their
# paths.
set(ENV{PKG_CONFIG_LIBDIR}
    "${MORVIN_AARCH64_SYSROOT}/usr/lib/${MORVIN_AARCH64_TRIPLET}/pkgconfig:${MORVIN_AARCH64_SYSROOT}/usr/lib/pkgconfig:${MORVIN_AARCH64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${MORVIN_AARCH64_SYSROOT})
set(ENV{PKG_CONFIG_PATH} "")

# The linker resolves the sysroot libraries' own dependencies (liburcu,
# libnuma, ...) there.
set(MORVIN_AARCH64_LINK_FLAGS "-Wl,-rpath-link,${MORVIN_AARCH64_SYSROOT}/usr/lib/${MORVIN_AARCH64_TRIPLET}")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${MORVIN_AARCH64_LINK_FLAGS})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${MORVIN_AARCH64_LINK_FLAGS})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${MORVIN_AARCH64_LINK_FLAGS})

# Test programs run under qemu-user with the sysroot as the root of the
# target's files (its lib/ is the cross C library). A program started from an
# emulated one (a test that re-runs itself in its sandbox, a simulated
# server, a subscriber) is run by the kernel's binfmt_misc handler for
# aarch64 (scripts/test-aarch64.sh registers it), which is qemu again: it
# finds the sysroot through QEMU_LD_PREFIX, handed down in the environment.
# MORVIN_EMULATOR tells a test that it runs emulated (tests/support/run_under.h).
find_program(MORVIN_QEMU_AARCH64 qemu-aarch64)
if(MORVIN_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${MORVIN_QEMU_AARCH64} -L ${MORVIN_AARCH64_SYSROOT} -E QEMU_LD_PREFIX=${MORVIN_AARCH64_SYSROOT}
      -E MORVIN_EMULATOR=qemu-aarch64)
else()
  message(WARNING "qemu-aarch64 not found (Debian's qemu-user): this build's tests cannot run here")
endif()
