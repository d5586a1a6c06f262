// Writes the row table of the Linux library (libpxtiff.so of this build) for
// the Win32 suite: `write_row_table OUT`. See row_table.h.
#include <cstdio>
#include <fstream>
#include <string>

#include "host/filter_api.h"
#include "tests/win32/row_table.h"

// Loads the built library, runs each table file through its API and writes the resulting lines to
// OUT in table order; the exit status is 2 for a wrong argument count, 1 for a load or write
// failure and 0 on success.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_row_table OUT\n");
        return 2;
    }
    std::string error;
    auto library = pxhost::LoadedLibrary::Open(pxhost::BuiltLibraryPath(), &error);
    if (library == nullptr) {
        std::fprintf(stderr, "write_row_table: %s\n", error.c_str());
        return 1;
    }
    // Opened only once the library has loaded, because truncation would otherwise empty an
    // existing table when the load fails.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "write_row_table: cannot write %s\n", argv[1]);
        return 1;
    }
    size_t files = 0, lines = 0;
    for (const pxtest::TableFile &file : pxtest::RowTableFiles()) {
        ++files;
        for (const std::string &line : pxtest::RowTableLines(library->api(), file)) {
            out << line << '\n';
            ++lines;
        }
    }
    // Closing flushes what is still buffered, so a late write error, such as a full disk, sets the
    // stream's fail state before the test below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "write_row_table: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("write_row_table: %zu lines for %zu files in %s\n", lines, files, argv[1]);
    return 0;
}
