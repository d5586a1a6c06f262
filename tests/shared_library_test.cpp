// The shared library as a host meets it: loaded by path, its routine table
// against its exported names, its dynamic symbol list, and a stream opened
// through the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "pxtiff.h"

namespace {

// Loads the built library anew for each test and checks it from outside, through its symbols and
// its routine table. Two lists drive the checks: the names that must be exported, and the name
// behind each table slot. The stream test follows a host's order of calls: allocProc, localUp,
// setUser, streamOpen, getData, streamClose, localDown, freeProc. SmallTiff supplies its input in
// either byte order. This program also links a copy of the routines, so addresses are compared to
// tell the two apart.
const char *const kExportedNames[] = {
    "PxAllocProc",   "PxDoSpecial",        "PxFreeProc",      "PxGetData",     "PxGetInfo",
    "PxGetRtns",     "PxGetSectionData",   "PxLocalDown",     "PxLocalUp",     "PxSetData",
    "PxSetSectionData", "PxSetSoRtn",      "PxSetUser",       "PxStreamClose", "PxStreamOpen",
    "PxStreamRead",  "PxStreamReadRecord", "PxStreamSection", "PxStreamSeek",  "PxStreamTell",
};

// The table's entries by the name each must hold (null: entry holds null).
const char *const kTableNames[PX_RTN_COUNT] = {
    "PxStreamOpen", "PxStreamSection", "PxStreamRead", "PxStreamTell", "PxStreamSeek",
    "PxGetInfo",    "PxGetData",       "PxSetData",    "PxLocalUp",    "PxLocalDown",
    "PxAllocProc",  "PxFreeProc",      "PxSetUser",    "PxSetSoRtn",   "PxStreamClose",
    nullptr,        nullptr,           "PxDoSpecial",  "PxDoSpecial",
};

class SharedLibraryTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use lib_ without
    // checking it.
    void SetUp() override {
        std::string error;
        lib_ = pxhost::LoadedLibrary::Open(pxhost::BuiltLibraryPath(), &error);
        ASSERT_NE(lib_, nullptr) << error;
    }
    // The table's routines live in the loaded library, so they are called only while this is held.
    std::unique_ptr<pxhost::LoadedLibrary> lib_;
};

TEST_F(SharedLibraryTest, TableHoldsTheExportedRoutines) {
    const pxhost::FilterApi &api = lib_->api();
    for (int i = 0; i < PX_RTN_COUNT; ++i) {
        SCOPED_TRACE(i);
        void *want = kTableNames[i] != nullptr ? lib_->Symbol(kTableNames[i]) : nullptr;
        if (kTableNames[i] != nullptr) {
            // Without this stop, a missing export would give null, and a null table entry would
            // then match it.
            ASSERT_NE(want, nullptr) << kTableNames[i];
        }
        EXPECT_EQ(reinterpret_cast<void *>(api.table[i]), want);
    }
    // The no-op is one routine under four names, and it is the library's own,
    // not the copy linked into this program.
    void *noOp = lib_->Symbol("PxDoSpecial");
    for (const char *alias : {"PxGetSectionData", "PxSetSectionData", "PxStreamReadRecord"})
        EXPECT_EQ(lib_->Symbol(alias), noOp) << alias;
    EXPECT_NE(noOp, reinterpret_cast<void *>(&PxDoSpecial));
    for (const char *name : kExportedNames) EXPECT_NE(lib_->Symbol(name), nullptr) << name;
}

#if !defined(_WIN32)
// (The Win32 build checks pxtiff.dll's export and import tables with objdump:
// the test DllTables.ImportsAndExports, cmake/check_dll.cmake.)
TEST_F(SharedLibraryTest, ExportsExactlyTheTwentyNames) {
    // -D reads the dynamic symbols and --defined-only leaves out those the library merely imports.
    // The quotes keep a path with spaces in one piece.
    const std::string command = std::string("nm -D --defined-only '") + pxhost::BuiltLibraryPath() + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) GTEST_SKIP() << "cannot run nm";
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // "address type name", the name possibly carrying "@version".
        char address[128], type[8], name[384];
        // Lines without three fields are passed over. Each width is one less than its array,
        // leaving room for the terminating zero.
        if (std::sscanf(line, "%127s %7s %383s", address, type, name) != 3) continue;
        std::string n = name;
        // Without an "@", find returns npos and substr keeps the whole name.
        n = n.substr(0, n.find('@'));
        names.insert(n);
    }
    const int rc = pclose(pipe);
    // An error from nm skips the test only if it listed nothing; any names it did list are still
    // compared.
    if (rc != 0 && names.empty()) GTEST_SKIP() << "nm is not available";
    const std::set<std::string> want(std::begin(kExportedNames), std::end(kExportedNames));
    // Comparing sets catches an extra export as well as a missing one.
    EXPECT_EQ(names, want);
}
#endif

std::vector<uint8_t> SmallTiff(bool bigEndian) {
    // Header, then at 8 a directory of one entry (ImageWidth 1) and no next.
    auto put16 = [&](std::vector<uint8_t> &v, uint16_t x) {
        if (bigEndian) {
            v.push_back(uint8_t(x >> 8));
            v.push_back(uint8_t(x));
        } else {
            v.push_back(uint8_t(x));
            v.push_back(uint8_t(x >> 8));
        }
    };
    // Splits the value into halves in file order, so 8 becomes 00 00 00 08 for "MM" and 08 00 00
    // 00 for "II".
    auto put32 = [&](std::vector<uint8_t> &v, uint32_t x) {
        if (bigEndian) {
            put16(v, uint16_t(x >> 16));
            put16(v, uint16_t(x));
        } else {
            put16(v, uint16_t(x));
            put16(v, uint16_t(x >> 16));
        }
    };
    std::vector<uint8_t> v = bigEndian ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
    put16(v, 42);
    put32(v, 8);
    put16(v, 1);
    put16(v, 256);
    put16(v, 3);
    put32(v, 1);
    // A SHORT sits in the first two bytes of the 4-byte value field, whatever the byte order.
    // Writing the 1 with put32 would put it in the wrong half of a big-endian file.
    put16(v, 1);
    put16(v, 0);
    put32(v, 0);
    return v;
}

TEST_F(SharedLibraryTest, OpensAStreamThroughTheTable) {
    const pxhost::FilterApi &api = lib_->api();
    std::vector<uint8_t> wrapped(1000, 0);
    // Bytes 20 and 21 hold 0x03E8, little-endian for 1000, which is where the TIFF data is
    // appended. That data is big-endian, so the wrapper's byte order must not be taken for the
    // TIFF's.
    wrapped[20] = 0xE8;
    wrapped[21] = 0x03;
    const std::vector<uint8_t> mm = SmallTiff(true);
    wrapped.insert(wrapped.end(), mm.begin(), mm.end());
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        uint16_t type;
        int16_t status;
    } cases[] = {
        {"II", SmallTiff(false), PX_FILE_TYPE_TIFF, 0},
        {"MM", SmallTiff(true), PX_FILE_TYPE_TIFF, 0},
        {"wrapped", wrapped, PX_FILE_TYPE_WRAPPED, 0},
        {"wrapped, opened as 1501", wrapped, PX_FILE_TYPE_TIFF, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pxhost::MemoryFile mem(c.file);
        StreamBlock *sb = api.allocProc();
        ASSERT_NE(sb, nullptr);
        FileWrapper *fw = nullptr;
        api.localUp(mem.host(), &fw, sb);
        ASSERT_NE(fw, nullptr);
        api.setUser(1, 2, sb);
        StreamOpenInfo info;
        // Filled with a pattern so that a field streamOpen leaves unset cannot match by chance.
        // The fields are expected even when the open returns -1.
        std::memset(&info, 0xCC, sizeof info);
        EXPECT_EQ(api.streamOpen(fw, c.type, nullptr, &info, sb), c.status);
        EXPECT_EQ(info.first, 4);
        EXPECT_EQ(info.second, 1);
        // Five bytes, so the terminating zero is compared too.
        EXPECT_EQ(std::memcmp(info.type, "TIFF", 5), 0);
        if (c.status == 0) {
            std::vector<uint8_t> area(PX_SAVE_AREA_SIZE);
            api.getData(area.data(), sb);
            // Each variable starts at a value other than the one expected below.
            uint32_t sectionIfd = 0, rowsDone = 1;
            uint16_t pendingCount = 1;
            std::memcpy(&pendingCount, area.data() + 76, 2);
            std::memcpy(&sectionIfd, area.data() + 80, 4);
            std::memcpy(&rowsDone, area.data() + 84, 4);
            // In the wrapped file the directory lies at byte 1008, yet 8 is stored.
            EXPECT_EQ(sectionIfd, 8u);  // relative to the start of the TIFF data
            EXPECT_EQ(pendingCount, 0);
            EXPECT_EQ(rowsDone, 0u);
        }
        // Runs after a refused open as well, so the cleanup has to work in both cases.
        api.streamClose(fw, sb);
        HostFile *back = nullptr;
        api.localDown(fw, &back);
        // localDown must hand back the very file that localUp was given.
        EXPECT_EQ(back, mem.host());
        api.freeProc(sb);
    }
}

TEST_F(SharedLibraryTest, InfoThroughTheTable) {
    // The index decides what the buffer must be: text for 8, a 16-bit number for 1.
    char text[16] = {};
    EXPECT_EQ(lib_->api().getInfo(text, 8), 1u);
    EXPECT_STREQ(text, "Dec 31 1997");
    uint16_t size = 0;
    EXPECT_EQ(lib_->api().getInfo(&size, 1), 1u);
    EXPECT_EQ(size, PX_SAVE_AREA_SIZE);
}

}  // namespace
