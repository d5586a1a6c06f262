// PxStreamOpen: plain TIFF files in either byte order, the wrapper form of
// file type 1504, failures of the host's file, the open info, and a block
// reused after a wrapper file.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_file.h"
#include "interface/stream_block.h"
#include "platform/memory_testing.h"
#include "pxtiff.h"

namespace {

// Builds small files in memory, opens them through PxStreamOpen and compares the status, the open
// info and the fields left in the stream block. Header makes the 8 bytes of a TIFF header and
// Wrapped places such bytes behind a foreign start. The fixture's Open then loads the result into
// the memory file, arms the faults and makes the call. One block and one file wrapper live for a
// whole test, so a second Open within it meets the state the first one left.
std::vector<uint8_t> Header(bool bigEndian, uint32_t firstIfd, uint16_t version = 42) {
    // Header(true, 0x1234) gives 4D 4D 00 2A 00 00 12 34; the little-endian form of the same
    // values is 49 49 2A 00 34 12 00 00.
    if (bigEndian)
        return {'M', 'M', uint8_t(version >> 8), uint8_t(version), uint8_t(firstIfd >> 24), uint8_t(firstIfd >> 16),
                uint8_t(firstIfd >> 8), uint8_t(firstIfd)};
    return {'I', 'I', uint8_t(version), uint8_t(version >> 8), uint8_t(firstIfd), uint8_t(firstIfd >> 8),
            uint8_t(firstIfd >> 16), uint8_t(firstIfd >> 24)};
}

// A host file whose first bytes are not a TIFF header, with `tiff` at byte
// `at` and that offset written at byte 20, as a wrapper file holds it.
std::vector<uint8_t> Wrapped(const std::vector<uint8_t> &tiff, uint32_t at = 1000) {
    // At least 24 bytes, so that the four offset bytes written at 20 to 23 lie inside the vector.
    std::vector<uint8_t> file(at < 24 ? 24 : at, 0x55);
    file[0] = 'W';
    file[1] = 'P';
    file[20] = uint8_t(at);
    file[21] = uint8_t(at >> 8);
    file[22] = uint8_t(at >> 16);
    file[23] = uint8_t(at >> 24);
    file.insert(file.end(), tiff.begin(), tiff.end());
    return file;
}

// Global because the output routine takes no argument through which it could reach the fixture.
int gOutputCalls = 0;
void PX_CALL CountingOutput() { ++gOutputCalls; }

// One stream the way a host sets it up, with every slot counting its calls.
class StreamOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the first allocation, so TearDown can tell whether the block and the
        // wrapper were both given back.
        live_ = pxmem::LiveBlocks();
        sb_ = PxAllocProc();
        ASSERT_NE(sb_, nullptr);
        PxLocalUp(mem_.host(), &fw_, sb_);
        ASSERT_NE(fw_, nullptr);
        // Slots are numbered from 1, and PX_SLOT_COUNT itself is the last one.
        for (int16_t slot = 1; slot <= PX_SLOT_COUNT; ++slot) PxSetSoRtn(slot, &CountingOutput, sb_);
        gOutputCalls = 0;
    }
    void TearDown() override {
        EXPECT_EQ(gOutputCalls, 0) << "PxStreamOpen calls no output routine";
        // Closing needs both the wrapper and the block, so it comes before either is released. The
        // live count is compared only after both are gone.
        PxStreamClose(fw_, sb_);
        HostFile *back = nullptr;
        PxLocalDown(fw_, &back);
        EXPECT_EQ(back, mem_.host());
        PxFreeProc(sb_);
        EXPECT_EQ(pxmem::LiveBlocks(), live_);
    }
    // Opens `bytes`; the open info is checked to be exactly 9 bytes of 4, 1,
    // "TIFF\0" whatever the result.
    int16_t Open(std::vector<uint8_t> bytes, uint16_t type, const pxhost::FaultPlan &faults = {}) {
        mem_.bytes() = std::move(bytes);
        // Assigned on every call, so a fault planned for one case does not carry over into the
        // next.
        mem_.faults = faults;
        // Fault positions are compared with the running call counts; starting again at zero makes
        // failReadAt = 1 mean the first read of this open.
        mem_.ResetCounters();
        uint8_t info[16];
        // The fill shows a write past the info: two 16-bit values and five characters take 9
        // bytes, and the other 7 must still be 0xCC.
        std::memset(info, 0xCC, sizeof info);
        const int16_t status =
            PxStreamOpen(fw_, type, nullptr, reinterpret_cast<StreamOpenInfo *>(info), sb_);
        const uint8_t want[16] = {4, 0, 1, 0, 'T', 'I', 'F', 'F', 0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
        EXPECT_EQ(std::memcmp(info, want, sizeof want), 0) << "open info";
        return status;
    }
    pxhost::MemoryFile mem_;
    StreamBlock *sb_ = nullptr;
    FileWrapper *fw_ = nullptr;
    int64_t live_ = 0;
};

TEST_F(StreamOpenTest, OpensAndFails) {
    const std::vector<uint8_t> ii = Header(false, 0x1234);
    const std::vector<uint8_t> mm = Header(true, 0x1234);
    std::vector<uint8_t> notTiff = Header(false, 8);
    notTiff[0] = 'X';
    // Long enough to have bytes at 20, so these cases do not fail merely because the file is
    // short.
    notTiff.resize(64, 0);
    std::vector<uint8_t> short22 = Wrapped(ii);
    // Leaves bytes 20 and 21, only half of the four-byte offset.
    short22.resize(22);
    std::vector<uint8_t> wrappedOdd = Header(false, 0x1234);
    wrappedOdd[0] = 'Q';
    wrappedOdd[1] = 'Q';
    std::vector<uint8_t> iiWithOffset = ii;  // an offset at byte 20 that must not be taken
    iiWithOffset.resize(24, 0);
    // E8 03 00 00 is 1000, far past this 24-byte file; taking it would spoil the expected base
    // offset of 0.
    iiWithOffset[20] = 0xE8;
    iiWithOffset[21] = 0x03;
    std::vector<uint8_t> pastEnd = Wrapped(ii, 30);
    // Cuts off the whole header, so the offset 30 points exactly at the end of the file.
    pastEnd.resize(30);
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        uint16_t type;
        pxhost::FaultPlan faults;
        int16_t status;
        uint32_t baseOffset;  // when opened
        // Both marks repeat one letter, so the expected value is the same whichever byte is read
        // as the high one. The "QQ" case expects its little-endian fields to be understood and its
        // mark kept as 0x5151.
        uint16_t byteOrder;
    } cases[] = {
        {"II as 1501", ii, 1501, {}, 0, 0, 0x4949},
        {"MM as 1501", mm, 1501, {}, 0, 0, 0x4D4D},
        {"II as 1504: byte 20 unused", iiWithOffset, 1504, {}, 0, 0, 0x4949},
        {"MM as any other type", mm, 7, {}, 0, 0, 0x4D4D},
        {"other bytes as 1501", notTiff, 1501, {}, -1, 0, 0},
        {"other bytes as 0", notTiff, 0, {}, -1, 0, 0},
        {"wrapped II at 1000", Wrapped(ii), 1504, {}, 0, 1000, 0x4949},
        {"wrapped MM at 1000", Wrapped(mm), 1504, {}, 0, 1000, 0x4D4D},
        {"wrapped neither II nor MM", Wrapped(wrappedOdd), 1504, {}, 0, 1000, 0x5151},
        {"wrapper file of 22 bytes", short22, 1504, {}, -1, 0, 0},
        {"wrapper offset past the end", pastEnd, 1504, {}, -1, 0, 0},
        {"empty file", {}, 1501, {}, -1, 0, 0},
        {"header of 3 bytes", std::vector<uint8_t>(ii.begin(), ii.begin() + 3), 1501, {}, -1, 0, 0},
        {"first seek fails", ii, 1501, {.failSeekAt = 1}, -1, 0, 0},
        {"first read fails", ii, 1501, {.failReadAt = 1}, -1, 0, 0},
        {"first directory offset unreadable", ii, 1501, {.emptyReadAt = 3}, -1, 0, 0},
        {"wrapper offset read short", Wrapped(ii), 1504, {.shortReadAt = 4, .shortReadBytes = 3}, -1, 0, 0},
        {"wrapper offset read delivers nothing", Wrapped(ii), 1504, {.emptyReadAt = 4}, -1, 0, 0},
        {"wrapped header unreadable", Wrapped(ii), 1504, {.failReadAt = 5}, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Left from an earlier stream: open resets all of it.
        sb_->save.pendingCount = 7;
        sb_->save.rowsDone = 9;
        sb_->save.sectionIfd = 0xDEAD;
        sb_->loadedIfd = 0xBEEF;
        sb_->nextIfd = 0xF00D;
        EXPECT_EQ(Open(c.file, c.type, c.faults), c.status);
        // Checked before failed cases are skipped: the block refers to the wrapper even when the
        // open fails.
        EXPECT_EQ(sb_->file, fw_);
        if (c.status != 0) continue;
        EXPECT_EQ(sb_->baseOffset, c.baseOffset);
        EXPECT_EQ(sb_->byteOrder, c.byteOrder);
        EXPECT_EQ(sb_->version, 42);
        EXPECT_EQ(sb_->firstIfd, 0x1234u);
        EXPECT_EQ(sb_->save.sectionIfd, 0x1234u);
        EXPECT_EQ(sb_->save.pendingCount, 0);
        EXPECT_EQ(sb_->save.rowsDone, 0u);
        EXPECT_EQ(sb_->loadedIfd, 0u);
        EXPECT_EQ(sb_->nextIfd, 0u);
    }
}

// Read in the order of the "MM" data, the same four bytes would give 0xE8030000 instead of 1000.
TEST_F(StreamOpenTest, TheWrapperOffsetIsLittleEndianWhateverTheTiffOrder) {
    // E8 03 00 00 at byte 20 is 1000 for "MM" data too.
    std::vector<uint8_t> file = Wrapped(Header(true, 8));
    ASSERT_EQ(file[20], 0xE8);
    ASSERT_EQ(file[21], 0x03);
    ASSERT_EQ(Open(file, PX_FILE_TYPE_WRAPPED), 0);
    EXPECT_EQ(sb_->baseOffset, 1000u);
    EXPECT_EQ(sb_->firstIfd, 8u);
}

TEST_F(StreamOpenTest, ABlockThatServedAWrapperOpensAPlainFileAtByteZero) {
    ASSERT_EQ(Open(Wrapped(Header(false, 0x40)), PX_FILE_TYPE_WRAPPED), 0);
    ASSERT_EQ(sb_->baseOffset, 1000u);
    // The plain file also has a different header 1000 bytes in, which must not be read.
    std::vector<uint8_t> plain = Header(true, 0x80);
    // Pads to exactly 1000 bytes, so the decoy lands at the base offset left by the first open.
    plain.resize(1000, 0);
    const std::vector<uint8_t> decoy = Header(false, 0x99);
    plain.insert(plain.end(), decoy.begin(), decoy.end());
    // The type is still the wrapped one; it is the "MM" at byte 0 that makes this a plain file. A
    // stale base would show up as the decoy's 0x99 instead of 0x80.
    ASSERT_EQ(Open(plain, PX_FILE_TYPE_WRAPPED), 0);
    EXPECT_EQ(sb_->baseOffset, 0u);
    EXPECT_EQ(sb_->byteOrder, 0x4D4D);
    EXPECT_EQ(sb_->save.sectionIfd, 0x80u);
}

// Unlike pendingCount and rowsDone, these three saved fields must come through an open unchanged.
TEST_F(StreamOpenTest, LeavesTheFaxPositionAsItIs) {
    sb_->save.stripPos = 11;
    sb_->save.bitPos = 3;
    sb_->save.blankRest = 1;
    ASSERT_EQ(Open(Header(false, 8), PX_FILE_TYPE_TIFF), 0);
    EXPECT_EQ(sb_->save.stripPos, 11u);
    EXPECT_EQ(sb_->save.bitPos, 3);
    EXPECT_EQ(sb_->save.blankRest, 1);
}

TEST_F(StreamOpenTest, NullInfoIsSkipped) {
    // Calls PxStreamOpen directly, since the fixture's Open always passes an info buffer.
    mem_.bytes() = Header(false, 8);
    EXPECT_EQ(PxStreamOpen(fw_, PX_FILE_TYPE_TIFF, nullptr, nullptr, sb_), 0);
    EXPECT_EQ(sb_->save.sectionIfd, 8u);
}

// The open info is filled in even though the call fails, and the block's file is null afterwards.
// The fixture's own wrapper is not involved and is still released by TearDown.
TEST_F(StreamOpenTest, NoWrapperFails) {
    uint8_t info[9] = {};
    EXPECT_EQ(PxStreamOpen(nullptr, PX_FILE_TYPE_TIFF, nullptr, reinterpret_cast<StreamOpenInfo *>(info), sb_), -1);
    EXPECT_EQ(info[4], 'T');
    EXPECT_EQ(sb_->file, nullptr);
}

}  // namespace
