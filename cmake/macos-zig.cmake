# Toolchain file: macOS (one architecture) from Linux with zig's clang, as scripts/macos-build.sh
# sets it up. COREHELPER_MACOS_ARCH is x86_64 or arm64; COREHELPER_MACOS_ROOT is build-macos/.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0 CACHE STRING "Oldest macOS the binary runs on")
# try_compile projects read this file again: pass them the two settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES COREHELPER_MACOS_ARCH COREHELPER_MACOS_ROOT)

if(NOT COREHELPER_MACOS_ARCH MATCHES "^(x86_64|arm64)$")
  message(FATAL_ERROR "COREHELPER_MACOS_ARCH must be x86_64 or arm64")
endif()
if(NOT IS_DIRECTORY "${COREHELPER_MACOS_ROOT}/bin")
  message(FATAL_ERROR "COREHELPER_MACOS_ROOT (${COREHELPER_MACOS_ROOT}): run scripts/macos-build.sh")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${COREHELPER_MACOS_ARCH})
if(COREHELPER_MACOS_ARCH STREQUAL "arm64")
  set(zig_arch aarch64)
else()
  set(zig_arch x86_64)
endif()

set(tools ${COREHELPER_MACOS_ROOT}/bin)
set(CMAKE_C_COMPILER ${tools}/zig-cc)
set(CMAKE_CXX_COMPILER ${tools}/zig-c++)
set(CMAKE_AR ${tools}/zig-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${tools}/zig-ranlib CACHE FILEPATH "")
# zig takes the deployment target from the triple only, not from -mmacosx-version-min.
set(CMAKE_C_COMPILER_TARGET ${zig_arch}-macos.${CMAKE_OSX_DEPLOYMENT_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${zig_arch}-macos.${CMAKE_OSX_DEPLOYMENT_TARGET})
# No Xcode, no SDK: zig brings the macOS headers and libSystem's stubs.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
# Checks compile without linking, so configuring does not wait for zig's libc++ build.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Libraries and headers come only from build-macos/deps, never from the host's /usr.
set(deps ${COREHELPER_MACOS_ROOT}/deps)
set(CMAKE_FIND_ROOT_PATH ${deps}/${COREHELPER_MACOS_ARCH}/nghttp2 ${deps}/boost-1.81/usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${deps}/${COREHELPER_MACOS_ARCH}/nghttp2/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR ${deps}/boost-1.81/usr/include CACHE PATH "")
# Debian's gtest and benchmark headers, alone, for the compile-only test objects.
set(COREHELPER_TEST_INCLUDE_DIR ${deps}/test-include CACHE PATH "")
