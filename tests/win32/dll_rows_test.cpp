// pxtiff.dll under Wine against the Linux library: every image of the
// project's samples, the shared corpus and the generated images gives the
// same header, palette, rows, refusal and read status, and a pause, save and
// restore halfway through the first image gives the same save area and rows.
// The Linux library's lines come from the table `make test-wine` writes with
// write_row_table before this suite runs.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "tests/win32/row_table.h"

namespace {

const std::map<std::string, std::vector<std::string>> &Table() {
    static const auto table = [] {
        std::map<std::string, std::vector<std::string>> byFile;
        std::ifstream in(PXTIFF_ROW_TABLE, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            byFile[line.substr(0, line.find('\t'))].push_back(line);
        }
        return byFile;
    }();
    return table;
}

const pxhost::FilterApi *Dll(std::string *error) {
    static std::string why;
    static const std::unique_ptr<pxhost::LoadedLibrary> library =
        pxhost::LoadedLibrary::Open(pxhost::BuiltLibraryPath(), &why);
    *error = why;
    return library != nullptr ? &library->api() : nullptr;
}

const char kMissing[] = " is missing: `make test-wine` writes it with the Linux build's write_row_table";

TEST(DllRowTable, ListsTheSameFiles) {
    ASSERT_FALSE(Table().empty()) << PXTIFF_ROW_TABLE << kMissing;
    std::vector<std::string> here, there;
    for (const pxtest::TableFile &f : pxtest::RowTableFiles()) here.push_back(f.name);
    for (const auto &entry : Table()) there.push_back(entry.first);
    EXPECT_EQ(here, there);
    size_t images = 0;
    for (const auto &entry : Table())
        for (const std::string &line : entry.second)
            if (line.find("\timage ") != std::string::npos) ++images;
    EXPECT_GT(images, 100u);  // the samples and generated images alone have more
}

class DllRows : public ::testing::TestWithParam<pxtest::TableFile> {};

TEST_P(DllRows, SameAsTheLinuxLibrary) {
    const pxtest::TableFile &file = GetParam();
    ASSERT_FALSE(Table().empty()) << PXTIFF_ROW_TABLE << kMissing;
    std::string error;
    const pxhost::FilterApi *api = Dll(&error);
    ASSERT_NE(api, nullptr) << error;
    const auto it = Table().find(file.name);
    ASSERT_NE(it, Table().end()) << file.name << " is not in the table";
    EXPECT_EQ(pxtest::RowTableLines(*api, file), it->second);
}

std::string TestName(const ::testing::TestParamInfo<pxtest::TableFile> &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, DllRows, ::testing::ValuesIn(pxtest::RowTableFiles()), TestName);

}  // namespace
