# 64-bit Windows (x86_64-w64-mingw32), tested under wine64.
set(KOV_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
