# Cross-build for the board's CPU: 32-bit little-endian MIPS, Linux, glibc.
#
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake
#
# Compilers: Debian's g++-mipsel-linux-gnu (default), or clang with
# -DHUB_MIPSEL_COMPILER=clang (it uses the same GCC cross installation for the
# C++ library and start files).
# Libraries for the target (zlib, cJSON, nettle, GoogleTest) come from Debian's
# mipsel packages unpacked into HUB_MIPSEL_SYSROOT by tools/deps.sh; the C and
# C++ runtimes are those of the cross toolchain in /usr/mipsel-linux-gnu.
# Programs built here run on the build host under qemu-mipsel (ctest does this
# through CMAKE_CROSSCOMPILING_EMULATOR); build-time tools are built for the
# build host (see hub_host_tool in hub.cmake).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(HUB_TRIPLE mipsel-linux-gnu)

set(HUB_MIPSEL_SYSROOT /opt/hub/mipsel-sysroot CACHE PATH "Target libraries unpacked from Debian's mipsel packages")
set(HUB_MIPSEL_COMPILER gcc CACHE STRING "gcc or clang")
set(HUB_CROSS_PREFIX /usr/${HUB_TRIPLE})

if(HUB_MIPSEL_COMPILER STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_C_COMPILER_TARGET ${HUB_TRIPLE})
  set(CMAKE_CXX_COMPILER_TARGET ${HUB_TRIPLE})
  # The GNU cross assembler and linker; clang's integrated assembler is fine.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=bfd")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=bfd")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=bfd")
else()
  set(CMAKE_C_COMPILER ${HUB_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${HUB_TRIPLE}-g++)
endif()
set(CMAKE_AR ${HUB_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${HUB_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${HUB_TRIPLE}-strip CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${HUB_TRIPLE}-objcopy CACHE FILEPATH "")
set(CMAKE_READELF ${HUB_TRIPLE}-readelf CACHE FILEPATH "")

# Find target packages only in the unpacked libraries and the cross toolchain;
# programs (pkg-config, qemu) on the build host.
set(CMAKE_FIND_ROOT_PATH ${HUB_MIPSEL_SYSROOT} ${HUB_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE ${HUB_TRIPLE})

set(ENV{PKG_CONFIG_SYSROOT_DIR} ${HUB_MIPSEL_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} "${HUB_MIPSEL_SYSROOT}/usr/lib/${HUB_TRIPLE}/pkgconfig:${HUB_MIPSEL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Debian keeps some headers (zconf.h) in the multiarch include directory.
include_directories(SYSTEM ${HUB_MIPSEL_SYSROOT}/usr/include/${HUB_TRIPLE})

# The unpacked libraries are not where the target's loader looks: link against
# them and find them at run time (under qemu) through the build tree's RPATH.
set(HUB_MIPSEL_LIBDIRS ${HUB_MIPSEL_SYSROOT}/usr/lib/${HUB_TRIPLE} ${HUB_MIPSEL_SYSROOT}/lib/${HUB_TRIPLE})
string(REPLACE ";" ":" _hub_rpath_link "${HUB_MIPSEL_LIBDIRS}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " -Wl,-rpath-link,${_hub_rpath_link}")
endforeach()
set(CMAKE_BUILD_RPATH ${HUB_MIPSEL_LIBDIRS})

find_program(HUB_QEMU_MIPSEL qemu-mipsel)
if(HUB_QEMU_MIPSEL)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HUB_QEMU_MIPSEL} -L ${HUB_CROSS_PREFIX})
endif()
