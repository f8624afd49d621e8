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
