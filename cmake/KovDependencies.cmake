# Third-party libraries. On Linux they come from Debian's -dev packages; for
# mingw from the prefix the dependency script builds (KOV_MINGW_PREFIX).
if(MINGW)
  # Static libraries only: the Windows programs carry everything they need
  # (zlib's import library and DLL from libz-mingw-w64-dev are never used).
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig)

if(NOT WIN32)
  find_package(CURL REQUIRED)
  find_package(SQLite3 REQUIRED)
  # The Authenticode verifier (libssl-dev).
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
endif()

# TinyXML (2.6, libtinyxml-dev) has no CMake package of its own.
find_path(TINYXML_INCLUDE_DIR tinyxml.h)
find_library(TINYXML_LIBRARY NAMES tinyxml)
if(TINYXML_INCLUDE_DIR AND TINYXML_LIBRARY)
  add_library(kov::tinyxml UNKNOWN IMPORTED)
  set_target_properties(kov::tinyxml PROPERTIES IMPORTED_LOCATION ${TINYXML_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES ${TINYXML_INCLUDE_DIR}
                        INTERFACE_COMPILE_DEFINITIONS TIXML_USE_STL)
endif()

find_path(LZMA_INCLUDE_DIR lzma.h)
find_library(LZMA_LIBRARY NAMES lzma)
if(LZMA_INCLUDE_DIR AND LZMA_LIBRARY)
  add_library(kov::lzma UNKNOWN IMPORTED)
  set_target_properties(kov::lzma PROPERTIES IMPORTED_LOCATION ${LZMA_LIBRARY}
                        INTERFACE_INCLUDE_DIRECTORIES ${LZMA_INCLUDE_DIR})
  if(WIN32)
    set_property(TARGET kov::lzma APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)
  endif()
endif()

# The LZMA SDK's decoder (Debian's lzma-dev ships its C sources): compiled
# into the update control for every platform, since it decodes every header
# the format allows. Its encoder serves tests that need such streams.
find_path(LZMA_SDK_DIR LzmaDec.c PATHS /usr/include/lzma NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT LZMA_SDK_DIR)
  message(FATAL_ERROR "The LZMA SDK sources were not found (Debian package lzma-dev; scripts/deps installs it)")
endif()
add_library(kov_lzmasdk STATIC ${LZMA_SDK_DIR}/LzmaDec.c)
target_include_directories(kov_lzmasdk SYSTEM PUBLIC ${LZMA_SDK_DIR})
set_target_properties(kov_lzmasdk PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(kov_lzmasdk_encoder STATIC ${LZMA_SDK_DIR}/LzmaEnc.c ${LZMA_SDK_DIR}/LzFind.c)
target_include_directories(kov_lzmasdk_encoder SYSTEM PUBLIC ${LZMA_SDK_DIR})
target_compile_definitions(kov_lzmasdk_encoder PUBLIC _7ZIP_ST)
