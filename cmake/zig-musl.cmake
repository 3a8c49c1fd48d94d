# Toolchain for Linux with musl, compiled by Zig's clang (`zig cc` /
# `zig c++`, which bring musl and libc++ for the target): aarch64 for the
# routers, x86_64 for measuring the same lean build natively.
#
# scripts/cross-build prepares the directories this file needs and passes
# them on the command line:
#   ORV_CROSS_ARCH     aarch64 or x86_64
#   ORV_CROSS_BIN      wrappers zig-cc, zig-c++, zig-ar, zig-ranlib (for that target)
#   ORV_CROSS_SYSROOT  the target libraries, built from source (prefix layout)
# Programs are linked statically; the shared SMS library and its users load
# through musl's dynamic linker, which lives in the sysroot's lib/ as well.
foreach(var ORV_CROSS_ARCH ORV_CROSS_BIN ORV_CROSS_SYSROOT)
  if(NOT ${var} AND DEFINED ENV{${var}})
    set(${var} "$ENV{${var}}")
  endif()
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set (scripts/cross-build sets it)")
  endif()
endforeach()
if(NOT ORV_CROSS_ARCH MATCHES "^(aarch64|x86_64)$")
  message(FATAL_ERROR "ORV_CROSS_ARCH is '${ORV_CROSS_ARCH}', want aarch64 or x86_64")
endif()
# try_compile() projects see the same toolchain.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORV_CROSS_ARCH ORV_CROSS_BIN ORV_CROSS_SYSROOT)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ORV_CROSS_ARCH})

set(CMAKE_C_COMPILER ${ORV_CROSS_BIN}/zig-cc)
set(CMAKE_CXX_COMPILER ${ORV_CROSS_BIN}/zig-c++)
set(CMAKE_AR ${ORV_CROSS_BIN}/zig-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${ORV_CROSS_BIN}/zig-ranlib CACHE FILEPATH "" FORCE)

set(CMAKE_FIND_ROOT_PATH ${ORV_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the target's .pc files; their prefixes are absolute.
set(ENV{PKG_CONFIG_LIBDIR} ${ORV_CROSS_SYSROOT}/lib/pkgconfig:${ORV_CROSS_SYSROOT}/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The sysroot holds static archives only, so find_library() picks them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(BUILD_SHARED_LIBS OFF)

# x86_64 runs natively, without qemu's QEMU_LD_PREFIX to find musl's dynamic
# linker, and the build machine has none in /lib: the programs that load the
# shared SMS library name the sysroot's copy as their interpreter. This build
# is for measuring here, never installed on a router.
if(ORV_CROSS_ARCH STREQUAL "x86_64")
  set(CMAKE_EXE_LINKER_FLAGS_INIT
      "-Wl,--dynamic-linker=${ORV_CROSS_SYSROOT}/lib/ld-musl-x86_64.so.1")
endif()

# What the project's ELF checks expect of this target: programs without
# NEEDED entries, shared objects needing musl's libc.so; zig's linker
# driver adds the C library itself and knows no --push-state.
set(ORV_STATIC_LINK ON)
set(ORV_LIBC_SONAME libc.so)
set(ORV_ZIG_TOOLCHAIN ON)
