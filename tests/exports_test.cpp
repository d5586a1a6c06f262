// The exports that are not stream routines, linked directly: the routine
// table, the two per-stream blocks and their failures, slots, user words,
// info numbers, the save area, and the calls into the host's slots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "interface/host_services.h"
#include "interface/stream_block.h"
#include "platform/memory_testing.h"
#include "pxtiff.h"

namespace {

// A marker for table entries that PxGetRtns must leave alone. It is only compared, never called,
// so it need not point at a function.
PxRoutine Sentinel() { return reinterpret_cast<PxRoutine>(static_cast<uintptr_t>(0x5EA7)); }
// The exports have different signatures; the cast brings them to the one pointer type that the
// table and the slots hold, so that they can be stored and compared. Such a pointer must be cast
// back to its own signature before a call.
template <typename Fn>
PxRoutine R(Fn fn) {
    return reinterpret_cast<PxRoutine>(fn);
}

// Every test here is also a leak test: the live blocks are counted before it and must be the same
// in number after it. The count is compared with that start value and not with zero, so blocks
// that were already there do not matter.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pxmem::ResetCounters();
        live_ = pxmem::LiveBlocks();
    }
    void TearDown() override {
        pxmem::ResetCounters();
        EXPECT_EQ(pxmem::LiveBlocks(), live_) << "a block was left behind";
    }
    int64_t live_ = 0;
};

// ---- the routine table ----

TEST_F(ExportsTest, RoutineTableForEveryEntryCount) {
    // The position in this list is the entry number. Entries 15 and 16 must be written as null,
    // which the sentinel tells apart from entries that were not written.
    const PxRoutine expected[18] = {
        R(&PxStreamOpen), R(&PxStreamSection), R(&PxStreamRead), R(&PxStreamTell), R(&PxStreamSeek),
        R(&PxGetInfo),    R(&PxGetData),       R(&PxSetData),    R(&PxLocalUp),    R(&PxLocalDown),
        R(&PxAllocProc),  R(&PxFreeProc),      R(&PxSetUser),    R(&PxSetSoRtn),   R(&PxStreamClose),
        nullptr,          nullptr,             R(&PxDoSpecial),
    };
    // 0 and 17 lie below the 18 fixed entries, 18 matches them, 19 is the first count that adds
    // entry 18, and 20 shows that a larger count adds nothing more.
    for (uint16_t count : {uint16_t{0}, uint16_t{17}, uint16_t{18}, uint16_t{19}, uint16_t{20}}) {
        SCOPED_TRACE(count);
        // Two entries more than the highest index ever expected to be written (18), so a table
        // filled up to the count would show at index 19 when the count is 20.
        PxRoutine table[21];
        for (PxRoutine &r : table) r = Sentinel();
        PxGetRtns(table, count);
        // Entries 0 to 17 always, even when the count says less.
        for (int i = 0; i < 18; ++i) EXPECT_EQ(table[i], expected[i]) << "entry " << i;
        EXPECT_EQ(table[18], count >= 19 ? R(&PxDoSpecial) : Sentinel());
        EXPECT_EQ(table[19], Sentinel());
        EXPECT_EQ(table[20], Sentinel());
    }
}

// The address as the program sees it at run time: a compiler may take two
// differently named functions for different addresses without looking.
uintptr_t Address(PxRoutine r) {
    volatile uintptr_t v = reinterpret_cast<uintptr_t>(r);
    return v;
}

// Other tests compare a slot with PxDoSpecial to see whether it is empty, which works only if the
// no-op is one address whichever of its names was used.
TEST_F(ExportsTest, TheNoOpHasOneAddressUnderFourNames) {
    EXPECT_EQ(Address(R(&PxGetSectionData)), Address(R(&PxDoSpecial)));
    EXPECT_EQ(Address(R(&PxSetSectionData)), Address(R(&PxDoSpecial)));
    EXPECT_EQ(Address(R(&PxStreamReadRecord)), Address(R(&PxDoSpecial)));
    EXPECT_EQ(pxtiff::NoOpRoutine(), R(&PxDoSpecial));
    const pxhost::FilterApi api = pxhost::LinkedFilterApi();
    EXPECT_EQ(api.noOp, R(&PxDoSpecial));
    EXPECT_EQ(api.table[18], R(&PxDoSpecial));
    EXPECT_EQ(api.streamOpen, &PxStreamOpen);
}

// ---- blocks ----

TEST_F(ExportsTest, AFreshStreamBlockIsAllZero) {
    // Dirty memory of the block's size first, so that zeros are not luck.
    {
        HLOCAL h = LocalAlloc(LMEM_MOVEABLE, 4096);
        std::memset(LocalLock(h), 0xFF, 4096);
        LocalUnlock(h);
        LocalFree(h);
    }
    StreamBlock *sb = PxAllocProc();
    ASSERT_NE(sb, nullptr);
    // 2928 bytes on 32-bit builds, as hosts know the block; more on 64-bit ones.
    const size_t bytes = sizeof(void *) == 4 ? 2928u : sizeof(StreamBlock);
    // On a 32-bit build the block may be larger than the struct. The loop below runs over the
    // block's full size, so bytes past the last field must be zero too.
    EXPECT_GE(bytes, sizeof(StreamBlock));
    EXPECT_EQ(LocalSize(LocalHandle(sb)), bytes);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(sb);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;
    EXPECT_EQ(sb->save.pendingCount, 0);
    EXPECT_EQ(sb->loadedIfd, 0u);
    EXPECT_EQ(sb->baseOffset, 0u);
    EXPECT_EQ(sb->user1, 0u);
    EXPECT_EQ(sb->user2, 0u);
    EXPECT_EQ(sb->slots[0], nullptr);  // null until PxLocalUp
    PxFreeProc(sb);
}

TEST_F(ExportsTest, BlocksFailWithoutLeavingAnythingBehind) {
    pxmem::FailAllocAt(1);
    EXPECT_EQ(PxAllocProc(), nullptr);
    // Here the allocation has already succeeded when the lock fails, so PxAllocProc has to free
    // the block before it returns null. The live count below catches it if it does not.
    pxmem::FailLockAt(1);
    EXPECT_EQ(PxAllocProc(), nullptr);
    EXPECT_EQ(pxmem::LiveBlocks(), live_);

    pxhost::MemoryFile mem;
    // The stream block is on the stack, so the wrapper is the only block PxLocalUp can leave
    // behind in this loop.
    StreamBlock sb{};
    for (int lockFails = 0; lockFails < 2; ++lockFails) {
        SCOPED_TRACE(lockFails ? "lock fails" : "allocation fails");
        if (lockFails)
            pxmem::FailLockAt(1);
        else
            pxmem::FailAllocAt(1);
        FileWrapper *fw = reinterpret_cast<FileWrapper *>(&sb);  // must be overwritten
        // In the second pass the slots still hold the no-op from the first. Clearing one shows
        // that this call fills them again.
        sb.slots[5] = nullptr;
        PxLocalUp(mem.host(), &fw, &sb);
        EXPECT_EQ(fw, nullptr);
        EXPECT_EQ(pxmem::LiveBlocks(), live_);
        // The slots are set even when the wrapper could not be made.
        for (int i = 0; i < PX_SLOT_COUNT; ++i) ASSERT_EQ(sb.slots[i], R(&PxDoSpecial)) << "slot " << i + 1;
    }
}

TEST_F(ExportsTest, WrapperHoldsTheHostFileUntilLocalDown) {
    pxhost::MemoryFile mem;
    StreamBlock *sb = PxAllocProc();
    ASSERT_NE(sb, nullptr);
    FileWrapper *fw = nullptr;
    PxLocalUp(mem.host(), &fw, sb);
    ASSERT_NE(fw, nullptr);
    EXPECT_EQ(fw->file, mem.host());
    // PxLocalUp puts the host's file in the wrapper only; the stream block does not know it yet.
    EXPECT_EQ(pxtiff::CurrentHostFile(sb), nullptr);  // not yet opened
    // The two blocks are the stream block and the wrapper. They are released separately, by
    // PxFreeProc and PxLocalDown, and TearDown notices if either stays.
    EXPECT_EQ(pxmem::LiveBlocks(), live_ + 2);
    HostFile *back = nullptr;
    PxLocalDown(fw, &back);
    EXPECT_EQ(back, mem.host());
    PxFreeProc(sb);
}

// Calls without an expectation pass by returning at all. The others show what still happens when
// one argument is null.
TEST_F(ExportsTest, NullArgumentsAreHarmless) {
    pxhost::MemoryFile mem;
    StreamBlock sb{};
    PxLocalUp(mem.host(), nullptr, &sb);  // no place for a wrapper: none is made
    EXPECT_EQ(sb.slots[PX_SLOT_COUNT - 1], R(&PxDoSpecial));
    FileWrapper *fw = nullptr;
    PxLocalUp(mem.host(), &fw, nullptr);
    ASSERT_NE(fw, nullptr);
    // With nowhere to hand the file back, the wrapper must still be freed; TearDown checks that.
    PxLocalDown(fw, nullptr);
    // Starts non-null, so the null expected below must have been written by PxLocalDown.
    HostFile *back = mem.host();
    PxLocalDown(nullptr, &back);
    EXPECT_EQ(back, nullptr);
    PxFreeProc(nullptr);
    PxSetSoRtn(13, R(&PxDoSpecial), nullptr);
    PxSetUser(1, 2, nullptr);
    uint8_t area[PX_SAVE_AREA_SIZE] = {};
    PxGetData(area, nullptr);
    PxSetData(area, nullptr);
    PxGetData(nullptr, &sb);
    PxSetData(nullptr, &sb);
    PxGetRtns(nullptr, 19);
    // Number 1 succeeds with a real buffer, so the 0 here comes from the null buffer.
    EXPECT_EQ(PxGetInfo(nullptr, 1), 0u);
    StreamOpenInfo info;
    EXPECT_EQ(PxStreamOpen(nullptr, PX_FILE_TYPE_TIFF, nullptr, &info, nullptr), -1);
}

// ---- slots and user words ----

int32_t PX_CALL Break7(int32_t, int32_t, uintptr_t, uintptr_t) { return 7; }

// Slot n is stored at index n - 1, so 0 and 65 would land just before and just after the array.
// For -32768 the subtraction does not fit in 16 bits: cut to that width it would give 32767.
TEST_F(ExportsTest, SetSoRtnStoresOnlySlotsOneToSixtyFour) {
    StreamBlock sb{};
    pxhost::MemoryFile mem;
    PxLocalUp(mem.host(), nullptr, &sb);
    PxRoutine before[PX_SLOT_COUNT];
    std::memcpy(before, sb.slots, sizeof before);
    for (int16_t slot : {int16_t{0}, int16_t{65}, int16_t{-1}, int16_t{-32768}}) {
        PxSetSoRtn(slot, R(&Break7), &sb);
        EXPECT_EQ(std::memcmp(before, sb.slots, sizeof before), 0) << "slot " << slot;
    }
    PxSetSoRtn(1, R(&Break7), &sb);
    PxSetSoRtn(64, R(&Break7), &sb);
    EXPECT_EQ(sb.slots[0], R(&Break7));
    EXPECT_EQ(sb.slots[63], R(&Break7));
    PxSetSoRtn(64, nullptr, &sb);  // null stands for the no-op
    EXPECT_EQ(sb.slots[63], R(&PxDoSpecial));
}

// A routine set before PxLocalUp works until that call and is then replaced by the no-op, so a
// host has to set its routines after it.
TEST_F(ExportsTest, LocalUpUndoesEarlierSlots) {
    StreamBlock sb{};
    PxSetSoRtn(PX_SLOT_BREAK, R(&Break7), &sb);
    EXPECT_EQ(pxtiff::OutBreak(&sb, 8), 7);
    pxhost::MemoryFile mem;
    PxLocalUp(mem.host(), nullptr, &sb);
    EXPECT_EQ(sb.slots[PX_SLOT_BREAK - 1], R(&PxDoSpecial));
    EXPECT_EQ(pxtiff::OutBreak(&sb, 8), 0);
}

// What every output routine received, in order.
struct Call {
    int slot;
    std::vector<uintptr_t> args;  // before the user words
    uintptr_t user1, user2;
    bool operator==(const Call &) const = default;
};
// The output routines are plain functions with no object to write to, so they record into globals.
// A test must clear the list before it counts on its contents.
std::vector<Call> gCalls;
int32_t gBreakResult = 0;

// The recorders store their slot number as a literal, so a call that reaches the wrong slot shows
// up as a wrong number in the list.
int32_t PX_CALL OnBreak(int32_t code, int32_t zero, uintptr_t u1, uintptr_t u2) {
    gCalls.push_back({13, {uintptr_t(code), uintptr_t(zero)}, u1, u2});
    return gBreakResult;
}
void PX_CALL OnKind(int32_t kind, uintptr_t u1, uintptr_t u2) { gCalls.push_back({26, {uintptr_t(kind)}, u1, u2}); }
void PX_CALL OnAbort(int32_t code, uintptr_t u1, uintptr_t u2) { gCalls.push_back({29, {uintptr_t(code)}, u1, u2}); }
// Records the address and not the contents: the test checks that the caller's own pointer is
// passed on.
void PX_CALL OnHeader(const BitmapHeader *h, uintptr_t u1, uintptr_t u2) {
    gCalls.push_back({36, {reinterpret_cast<uintptr_t>(h)}, u1, u2});
}
void PX_CALL OnPalOpen(uintptr_t u1, uintptr_t u2) { gCalls.push_back({37, {}, u1, u2}); }
void PX_CALL OnPalColor(uint32_t r, uint32_t g, uint32_t b, uintptr_t u1, uintptr_t u2) {
    gCalls.push_back({38, {r, g, b}, u1, u2});
}
void PX_CALL OnPalClose(uintptr_t u1, uintptr_t u2) { gCalls.push_back({39, {}, u1, u2}); }
void PX_CALL OnRow(const uint8_t *row, uintptr_t u1, uintptr_t u2) {
    gCalls.push_back({40, {reinterpret_cast<uintptr_t>(row)}, u1, u2});
}

TEST_F(ExportsTest, OutputCallsReachTheirSlotsWithTheUserWordsLast) {
    StreamBlock sb{};
    pxhost::MemoryFile mem;
    PxLocalUp(mem.host(), nullptr, &sb);
    PxSetSoRtn(13, R(&OnBreak), &sb);
    PxSetSoRtn(26, R(&OnKind), &sb);
    PxSetSoRtn(29, R(&OnAbort), &sb);
    PxSetSoRtn(36, R(&OnHeader), &sb);
    PxSetSoRtn(37, R(&OnPalOpen), &sb);
    PxSetSoRtn(38, R(&OnPalColor), &sb);
    PxSetSoRtn(39, R(&OnPalClose), &sb);
    PxSetSoRtn(40, R(&OnRow), &sb);
    // The two words differ, so swapping them would show, and u2 has every bit set, so cutting it
    // to 32 bits on a 64-bit build would show as well.
    const uintptr_t u1 = static_cast<uintptr_t>(0x1111), u2 = ~static_cast<uintptr_t>(0);
    PxSetUser(u1, u2, &sb);
    BitmapHeader header{};
    const uint8_t row[4] = {};
    gCalls.clear();
    gBreakResult = 0x10000;  // only the low 16 bits count
    EXPECT_EQ(pxtiff::OutBreak(&sb, 8), 0);
    // 0x10002 cut to 16 bits is 2, while 0x10000 above is cut to 0 although the whole value is
    // nonzero.
    gBreakResult = 0x10002;
    EXPECT_EQ(pxtiff::OutBreak(&sb, 3), 2);
    pxtiff::OutSectionKind(&sb, 4);
    pxtiff::OutAbort(&sb, 1);
    pxtiff::OutBitmapHeader(&sb, &header);
    pxtiff::OutPaletteOpen(&sb);
    pxtiff::OutPaletteColor(&sb, 255, 0, 17);
    pxtiff::OutPaletteClose(&sb);
    pxtiff::OutRow(&sb, row);
    const std::vector<Call> want = {
        {13, {8, 0}, u1, u2},
        {13, {3, 0}, u1, u2},
        {26, {4}, u1, u2},
        {29, {1}, u1, u2},
        {36, {reinterpret_cast<uintptr_t>(&header)}, u1, u2},
        {37, {}, u1, u2},
        {38, {255, 0, 17}, u1, u2},
        {39, {}, u1, u2},
        {40, {reinterpret_cast<uintptr_t>(row)}, u1, u2},
    };
    EXPECT_TRUE(gCalls == want);

    // Slots left at the no-op, or null before PxLocalUp, are skipped.
    gCalls.clear();
    // All its slots are null, the state before PxLocalUp. OutBreak then answers 0, the same as for
    // the no-op.
    StreamBlock bare{};
    EXPECT_EQ(pxtiff::OutBreak(&bare, 8), 0);
    pxtiff::OutRow(&bare, row);
    PxSetSoRtn(40, nullptr, &sb);
    pxtiff::OutRow(&sb, row);
    EXPECT_TRUE(gCalls.empty());
}

// ---- info numbers ----

TEST_F(ExportsTest, GetInfoWritesExactlyTheBytesOfEachNumber) {
    // Values are stored low byte first: {0x64, 0x06} is 0x64 + 0x06 * 256 = 100 + 1536 = 1636.
    // Texts include their closing zero byte.
    struct Case {
        uint16_t number;
        std::vector<uint8_t> bytes;  // empty: returns 0 and writes nothing
    } cases[] = {
        {0, {}},
        {1, {0x64, 0x06}},  // 1636
        {2, {0x64, 0x0A}},  // 2660
        {3, {0xBC, 0x01}},  // 444
        {4, {0x90, 0x01}},  // 400
        {5, {0x9A, 0x01}},  // 410
        {6, {2, 0}},
        {7, {0xDD, 0x05, 0xE0, 0x05}},  // 1501, 1504
        {8, {'D', 'e', 'c', ' ', '3', '1', ' ', '1', '9', '9', '7', 0}},
        {9, {'1', '6', ':', '3', '4', ':', '4', '0', 0}},
        {10, {0, 0}},
        {11, {0, 0}},
        {12, {0x78, 0x56, 0x34, 0x12}},
        {13, {}},
        {0xFFFF, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        uint8_t out[32];
        // The filler shows where writing stopped: bytes after the expected ones must still be
        // 0xCC, and for an unknown number all 32 of them.
        std::memset(out, 0xCC, sizeof out);
        EXPECT_EQ(PxGetInfo(out, c.number), c.bytes.empty() ? 0u : 1u);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes);
        for (size_t i = c.bytes.size(); i < sizeof out; ++i) ASSERT_EQ(out[i], 0xCC) << "byte " << i;
    }
}

// ---- the save area ----

TEST_F(ExportsTest, SaveAreaRoundTripTouchesOnlyItsBytes) {
    StreamBlock *sb = PxAllocProc();
    ASSERT_NE(sb, nullptr);
    uint8_t *block = reinterpret_cast<uint8_t *>(sb);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a copy shifted by
    // a few bytes would not match. It also overwrites the pointers in the block, which from here
    // on serves only as bytes to copy.
    for (size_t i = 0; i < sizeof(StreamBlock); ++i) block[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::vector<uint8_t> original(block, block + sizeof(StreamBlock));

    // Out: exactly the first 1636 bytes, nothing after them in the buffer.
    std::vector<uint8_t> area(PX_SAVE_AREA_SIZE + 16, 0xCC);
    PxGetData(area.data(), sb);
    EXPECT_TRUE(std::equal(area.begin(), area.begin() + PX_SAVE_AREA_SIZE, original.begin()));
    for (size_t i = PX_SAVE_AREA_SIZE; i < area.size(); ++i) ASSERT_EQ(area[i], 0xCC) << "byte " << i;

    // Back unchanged: the block stays as it was.
    PxSetData(area.data(), sb);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), block));

    // Back changed: the save area takes all 1636 bytes, nothing beyond moves.
    for (size_t i = 0; i < area.size(); ++i) area[i] = static_cast<uint8_t>(~i);
    // Each new byte differs from the one it replaces (255 for 3 at index 0, 254 for 10 at index 1;
    // ~i and i * 7 + 3 are never equal modulo 256), so a single byte not copied is noticed.
    PxSetData(area.data(), sb);
    EXPECT_TRUE(std::equal(area.begin(), area.begin() + PX_SAVE_AREA_SIZE, block));
    EXPECT_TRUE(std::equal(original.begin() + PX_SAVE_AREA_SIZE, original.end(), block + PX_SAVE_AREA_SIZE));
    // The block's fields hold only pattern bytes by now, so freeing it must not depend on its
    // contents.
    PxFreeProc(sb);
}

}  // namespace
