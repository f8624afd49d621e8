# Shared part of the mingw-w64 toolchain files. The including file sets
# KOV_MINGW_TRIPLET (x86_64-w64-mingw32 or i686-w64-mingw32) first.
#
# The posix thread model of Debian's mingw-w64 compilers gives std::thread and
# std::mutex; the Windows programs still call the Win32 API for their own
# threads (platform/win32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

set(CMAKE_C_COMPILER ${KOV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KOV_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KOV_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KOV_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(KOV_MINGW_OBJDUMP ${KOV_MINGW_TRIPLET}-objdump)

# Third-party libraries: the prefix that scripts/mingw-deps fills (TinyXML,
# liblzma, GoogleTest), then the toolchain's own sysroot (zlib from
# libz-mingw-w64-dev).
if(NOT KOV_MINGW_PREFIX)
  get_filename_component(_kov_src "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
  set(KOV_MINGW_PREFIX "${_kov_src}/build/mingw-deps/${KOV_MINGW_TRIPLET}")
endif()
set(KOV_MINGW_PREFIX "${KOV_MINGW_PREFIX}" CACHE PATH "Prefix of the mingw builds of the third-party libraries")
set(CMAKE_FIND_ROOT_PATH "${KOV_MINGW_PREFIX}" /usr/${KOV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
