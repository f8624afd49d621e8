# Warnings and sanitizers for the project's own targets.
add_library(kov_options INTERFACE)
if(MSVC)
  target_compile_options(kov_options INTERFACE /W4)
else()
  target_compile_options(kov_options INTERFACE -Wall -Wextra -Wshadow -Wno-unused-parameter
                                                -Wformat=2 -Wnon-virtual-dtor -Wimplicit-fallthrough
                                                -Wconversion -Wsign-conversion)
  if(KOV_WERROR)
    target_compile_options(kov_options INTERFACE -Werror)
  endif()
endif()

if(KOV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KOV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KOV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KOV_SANITIZE must be address, thread or empty")
endif()

if(WIN32)
  # Windows programs of this system speak 8-bit (ANSI) text.
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  if(MINGW)
    # Static runtime: the binaries run on a bare Windows.
    add_link_options(-static -static-libgcc -static-libstdc++)
  endif()
endif()
