# The 32-bit Windows build (mingw-w64, see i686-w64-mingw32.cmake): pxtiff.dll
# with the exports of interface/pxtiff.def and its import library, the
# GoogleTest suite built from Debian's googletest sources, and the checks of
# the DLL's imports and exports. Included from the top CMakeLists.txt on WIN32.

# pxtiff.dll (not libpxtiff.dll), its import library pxtiff.dll.a in lib/.
# Every export is __cdecl and undecorated; the module-definition file also
# gives the no-op routine its three other names at the same address.
set_target_properties(pxtiff_shared PROPERTIES PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME pxtiff)
target_sources(pxtiff_shared PRIVATE ${CMAKE_SOURCE_DIR}/interface/pxtiff.def)
target_link_options(pxtiff_shared PRIVATE -static -Wl,--no-undefined -Wl,--enable-stdcall-fixup)

# GoogleTest from source (Debian's googletest package): there is no mingw build
# of it to find.
set(PXTIFF_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Win32 test build")
if(PXTIFF_BUILD_TESTS AND NOT TARGET GTest::gtest AND EXISTS ${PXTIFF_GTEST_SOURCE}/CMakeLists.txt)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${PXTIFF_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)  # older googletest sources make no aliases
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endif()

# Everything else in this tree links the filter's code itself (the tool, the
# reference host, the tests), not through the DLL's import library.
add_compile_definitions(PXTIFF_STATIC)
