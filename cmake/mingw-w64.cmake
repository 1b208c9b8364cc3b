# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, so that
# std::thread and friends work). Libraries come from two roots: Debian's own mingw
# packages (zlib) and the prefix that scripts/windows/build-deps fills in the cache.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OMBRANT_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OMBRANT_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBRANT_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${OMBRANT_MINGW_HOST}-windres)

# The cache folder lies outside the clone; try_compile re-reads this file without the
# command line's variables, so the default is worked out here from the environment.
if(DEFINED ENV{OMBRANT_CACHE} AND NOT "$ENV{OMBRANT_CACHE}" STREQUAL "")
  set(_ombrant_cache "$ENV{OMBRANT_CACHE}")
else()
  set(_ombrant_cache "$ENV{HOME}/.cache/ombrant")
endif()
set(OMBRANT_MINGW_PREFIX "${_ombrant_cache}/mingw-w64" CACHE PATH
    "Prefix of the cross-built libraries")

set(CMAKE_FIND_ROOT_PATH ${OMBRANT_MINGW_PREFIX} /usr/${OMBRANT_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian ships zlib for mingw both as a DLL import library and as a static one; the
# program is one self-contained exe, so the static one.
set(ZLIB_LIBRARY /usr/${OMBRANT_MINGW_HOST}/lib/libz.a CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR /usr/${OMBRANT_MINGW_HOST}/include CACHE PATH "")

# Test programs (and gtest discovery) run under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run)
