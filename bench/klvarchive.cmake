# klvarchive against zip -9 / unzip and tar + gzip -9:
#   cmake --build --preset linux --target bench_klvarchive
# or run bench/klvarchive.sh BINARY [MiB] directly.
add_custom_target(bench_klvarchive
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/klvarchive.sh $<TARGET_FILE:klvarchive>
  DEPENDS klvarchive
  USES_TERMINAL
  COMMENT "klvarchive against zip and tar + gzip")
