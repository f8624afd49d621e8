# 32-bit Windows (i686-w64-mingw32): built and linked; not run here (wine32
# needs a kernel that runs 32-bit programs).
set(KOV_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
