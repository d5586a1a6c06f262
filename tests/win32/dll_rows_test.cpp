// pxtiff.dll under Wine against the Linux library: every image of the
// project's samples, the shared corpus and the generated images gives the
// same header, palette, rows, refusal and read status, and a pause, save and
// restore halfway through the first image gives the same save area and rows.
// The Linux library's lines come from the table `make test-wine` writes with
// write_row_table before this suite runs. Where the Linux library reads a
// compression the DLL has no decoder for, the DLL must refuse those images
// with the no-decoder status (DllRows.SameAsTheLinuxLibrary says how).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "decode/decoder.h"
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

// The value of " name=" in a line, up to the next space.
std::string Field(const std::string &line, const std::string &name) {
    const size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

std::string What(const std::string &line) {
    const size_t from = line.find('\t') + 1;
    return line.substr(from, line.find('\t', from) - from);
}

// Whether this build of the filter, which is pxtiff.dll's (the same sources
// and the same codec libraries), has a decoder for an image's Compression as
// the table gives it; an unknown one ("?") counts as read, so it is compared.
bool DllReads(const std::string &compression) {
    if (compression.empty() || compression.find_first_not_of("0123456789") != std::string::npos) return true;
    const unsigned long value = std::stoul(compression);
    return value > 0xFFFF || pxtiff::FindDecoder(static_cast<uint16_t>(value)) != nullptr;
}

class DllRows : public ::testing::TestWithParam<pxtest::TableFile> {};

// Every line as the Linux library gives it, but for the images whose
// Compression the Linux library reads and the DLL has no decoder for (a codec
// whose library Debian does not package for mingw): the DLL shows those with
// the no-decoder status (1) and no rows, the file's last line is compared
// without the count of aborts, and the resume through the first image only
// when the DLL reads that image.
TEST_P(DllRows, SameAsTheLinuxLibrary) {
    const pxtest::TableFile &file = GetParam();
    ASSERT_FALSE(Table().empty()) << PXTIFF_ROW_TABLE << kMissing;
    std::string error;
    const pxhost::FilterApi *api = Dll(&error);
    ASSERT_NE(api, nullptr) << error;
    const auto it = Table().find(file.name);
    ASSERT_NE(it, Table().end()) << file.name << " is not in the table";
    const std::vector<std::string> &linux = it->second;
    const std::vector<std::string> dll = pxtest::RowTableLines(*api, file);
    if (dll == linux) return;
    ASSERT_EQ(dll.size(), linux.size()) << ::testing::PrintToString(dll) << "\nagainst\n"
                                        << ::testing::PrintToString(linux);

    bool unread = false, firstUnread = false;
    for (const std::string &line : linux) {
        if (What(line).rfind("image ", 0) != 0 || DllReads(Field(line, "compression"))) continue;
        unread = true;
        firstUnread = firstUnread || What(line) == "image 0";
    }
    auto withoutAborts = [](std::string line) { return line.substr(0, line.find(" aborts=")); };
    for (size_t i = 0; i < linux.size(); ++i) {
        if (dll[i] == linux[i]) continue;
        const std::string what = What(linux[i]);
        if (what.rfind("image ", 0) == 0 && !DllReads(Field(linux[i], "compression"))) {
            EXPECT_EQ(What(dll[i]), what);
            EXPECT_EQ(Field(dll[i], "ifd"), Field(linux[i], "ifd")) << dll[i];
            EXPECT_EQ(Field(dll[i], "compression"), Field(linux[i], "compression")) << dll[i];
            EXPECT_EQ(Field(dll[i], "read"), "1") << dll[i] << ": not the no-decoder status";
            EXPECT_EQ(Field(dll[i], "rows").substr(0, 2), "0:") << dll[i];
        } else if (what == "end" && unread) {
            EXPECT_EQ(withoutAborts(dll[i]), withoutAborts(linux[i]));
        } else if (what == "resume" && firstUnread) {
            EXPECT_EQ(Field(dll[i], "status"), "1,1,1") << dll[i] << ": not the no-decoder status";
        } else {
            EXPECT_EQ(dll[i], linux[i]);
        }
    }
}

std::string TestName(const ::testing::TestParamInfo<pxtest::TableFile> &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, DllRows, ::testing::ValuesIn(pxtest::RowTableFiles()), TestName);

}  // namespace
