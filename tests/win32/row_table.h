// The table of what a library shows for the project's files: one line per
// image (its Compression, header, palette, rows, refusal, read status and end
// break, each row set as a checksum) and one per file for a pause, save and restore halfway
// through its first image. write_row_table writes it with the Linux library;
// dll_rows_test makes the same lines with pxtiff.dll under Wine and compares.
#ifndef PXTIFF_TESTS_WIN32_ROW_TABLE_H
#define PXTIFF_TESTS_WIN32_ROW_TABLE_H

#include <ostream>
#include <string>
#include <vector>

#include "host/filter_api.h"

namespace pxtest {

struct TableFile {
    std::string name;  // as the table shows it: samples/..., corpus/..., generated/...
    std::string path;
};
inline void PrintTo(const TableFile &file, std::ostream *os) { *os << file.name; }

// The project's samples, the shared corpus and the generated images of the
// fuzzing seeds, sorted by name.
std::vector<TableFile> RowTableFiles();

// The lines of one file, each "name<TAB>what<TAB>values".
std::vector<std::string> RowTableLines(const pxhost::FilterApi &api, const TableFile &file);

}  // namespace pxtest

#endif
