# The Win32 test suite (included from tests/CMakeLists.txt on WIN32). libtiff
# and libpng are not packaged for mingw: the programs that compare with them
# or read pictures back are not built; everything else runs under Wine.
#
# Each program is one CTest test, run once under Wine (CTest runs the programs
# in parallel; the whole suite takes seconds). One Wine start per test case
# instead would be 500 starts, and Wine's own loader, not the program, was
# seen to die with SIGSEGV while a passed program exited, about once in 2000
# starts on a heavily loaded machine.
#
# Nothing in the Win32 suite is meant to be skipped: a program that skips a
# test is reported skipped as a whole (with GoogleTest's reason), so the
# stage's line shows it instead of counting it passed.
function(pxtiff_add_win32_test name)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] [0-9]+ test")
endfunction()

# Every *_libtiff_test.cpp compares with libtiff, and so do the picture oracle
# and the codecs through tiffcp-written files (codecs_stream_test.cpp).
list(FILTER PXTESTS EXCLUDE REGEX ".*/([a-z0-9_]+_libtiff|picture_oracle|codecs_stream|corpus|tool)_test\\.cpp$")

# pxtiff.dll's import and export tables, read with the cross toolchain's objdump.
add_test(NAME DllTables.ImportsAndExports
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:pxtiff_shared>
          -P ${CMAKE_SOURCE_DIR}/cmake/check_dll.cmake)

# pxtiff.dll's rows against the Linux library's, from the table `make
# test-wine` writes with the Linux build's write_row_table.
set(PXTIFF_ROW_TABLE ${CMAKE_BINARY_DIR}/linux-row-table.txt CACHE FILEPATH "rows of the Linux library")
add_executable(dll_rows_test ${CMAKE_SOURCE_DIR}/tests/win32/dll_rows_test.cpp ${CMAKE_SOURCE_DIR}/tests/win32/row_table.cpp)
target_compile_options(dll_rows_test PRIVATE ${PXTIFF_WARNINGS})
target_link_libraries(dll_rows_test PRIVATE pxtest_support GTest::gtest_main)
target_compile_definitions(dll_rows_test PRIVATE PXTIFF_ROW_TABLE="${PXTIFF_ROW_TABLE}")
pxtiff_add_win32_test(dll_rows_test)

# pxtiff.exe under Wine on pxtiff.dll: `info` against the Linux tool's text
# (written by `make test-wine`), `convert` against the DLL's rows.
set(PXTIFF_TOOL_INFO ${CMAKE_BINARY_DIR}/linux-info.txt CACHE FILEPATH "pxtiff info of the samples, from the Linux tool")
add_executable(tool_wine_test ${CMAKE_SOURCE_DIR}/tests/win32/tool_wine_test.cpp ${CMAKE_SOURCE_DIR}/host/png_image.cpp)
target_compile_options(tool_wine_test PRIVATE ${PXTIFF_WARNINGS})
target_link_libraries(tool_wine_test PRIVATE pxtest_support GTest::gtest_main)
target_compile_definitions(tool_wine_test PRIVATE PXTIFF_TOOL_INFO="${PXTIFF_TOOL_INFO}")
pxtiff_add_win32_test(tool_wine_test)

# A C host linked with the import library instead of loading the DLL.
add_executable(import_library_test ${CMAKE_SOURCE_DIR}/tests/win32/import_library_test.c)
target_include_directories(import_library_test PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(import_library_test PRIVATE ${PXTIFF_WARNINGS})
target_link_libraries(import_library_test PRIVATE pxtiff_shared)
pxtiff_add_win32_test(import_library_test)
