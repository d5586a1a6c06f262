# Cross-build for 32-bit Windows with Debian's mingw-w64 (i686, posix thread
# model: the test programs use std::thread; the DLL itself uses no threads).
#   cmake -S . -B build-w32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
# Programs built here run under Wine (see wine-run.sh), which CTest uses as the
# cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PXTIFF_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PXTIFF_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PXTIFF_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PXTIFF_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${PXTIFF_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump of the cross toolchain")

set(CMAKE_FIND_ROOT_PATH /usr/${PXTIFF_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Floating point in SSE2 registers, as on x86-64: the x87 unit's wider
# intermediates would round some colour conversions (CIELab) differently
# from the Linux build. Every x86 processor since 2001 has SSE2 (Windows 8
# and later require it).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# Everything from the compiler's runtime (libgcc, libstdc++, winpthread) and
# from zlib is linked in, so that a module needs only KERNEL32.dll and msvcrt.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine: a 32-bit prefix inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
