// File access and byte order: the host's routines behind FileRead, FileSeek
// and FileTell, positioned reads that get part or none of their bytes, typed
// reads in "II" and "MM" order, directory entries, the chunked read, the
// byte swaps on overlapping buffers and the header.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_file.h"
#include "interface/stream_block.h"
#include "tiff/file_access.h"

namespace {

using namespace pxtiff;

// A MemoryFile that remembers the size of every read request.
class LoggingFile : public pxhost::MemoryFile {
public:
    using MemoryFile::MemoryFile;
    // One entry per read in call order, so a test can check both the size and the number of the
    // pieces asked for.
    std::vector<uint32_t> requests;

protected:
    // The size is logged before the base class runs, so a request is kept whatever the base read
    // then returns.
    int32_t DoRead(void *buffer, uint32_t count, uint32_t *countRead) override {
        requests.push_back(count);
        return MemoryFile::DoRead(buffer, count, countRead);
    }
};

// A StreamBlock reading the given file, as the stream routines set it up.
struct Stream {
    // sb.file points at this object's own fw, so a Stream has to stay where it was built: a copy's
    // sb would still point into the original.
    explicit Stream(std::vector<uint8_t> bytes) : mem(std::move(bytes)) { sb.file = &fw; }
    LoggingFile mem;
    StreamBlock sb{};
    // Initialised from mem.host(), so mem must stay declared above it: members are built in the
    // order of their declaration.
    FileWrapper fw{mem.host(), nullptr};
};

// Takes ints so that character literals and values above 127 can stand in one braced list without
// narrowing errors; each is cut to its low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

// ---- the host's routines ----

// A HostFile whose read reports a count cell chosen by the test.
struct FakeHost {
    // Must stay the first member: the fake routines get a HostFile pointer and cast it back to the
    // FakeHost around it, which works only while both share one address.
    HostFile host;
    // The full 32-bit value FakeRead stores as the count, whatever number of bytes was requested.
    uint32_t cell;
    // Status returned by all three fake routines; 0 is success.
    int32_t result;
    // 99 is a value no test passes, so a changed field shows that FakeSeek ran.
    uint32_t seekOrigin = 99, seekOffset = 99;
};
// Ignores the request and leaves the buffer alone; only the handling of count and status can be
// tested with it.
int32_t PX_CALL FakeRead(HostFile *self, void *, uint32_t, uint32_t *countRead) {
    FakeHost *f = reinterpret_cast<FakeHost *>(self);
    *countRead = f->cell;
    return f->result;
}
// The host takes the origin before the offset, the reverse of FileSeek's own parameters.
int32_t PX_CALL FakeSeek(HostFile *self, uint32_t origin, uint32_t offset) {
    FakeHost *f = reinterpret_cast<FakeHost *>(self);
    f->seekOrigin = origin;
    f->seekOffset = offset;
    return f->result;
}
// The position is stored even when the result is a failure, so FileTell has to go by the status
// and not by the cell.
int32_t PX_CALL FakeTell(HostFile *self, uint32_t *position) {
    *position = 1234;
    return reinterpret_cast<FakeHost *>(self)->result;
}

TEST(FileRead, UsesTheLowSixteenBitsOfTheCountAndPassesFailureOn) {
    struct Case {
        uint32_t cell;
        int32_t result;
        uint16_t wantCount;
        int16_t wantStatus;
    } cases[] = {
        {5, 0, 5, 0},
        {0x10003, 0, 3, 0},   // only the low 16 bits count
        {5, 7, 5, -1},        // a failing read still reports its count
        {200, 0, 10, 0},      // a count above the request is cut to the request
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cell);
        // The braces fill the host's routine table by position. The null slots are not needed by
        // the calls made here.
        FakeHost f{{nullptr, &FakeRead, nullptr, &FakeSeek, &FakeTell}, c.cell, c.result};
        uint8_t buf[10];
        // A start value that is no expected count, so the check below proves that FileRead stores
        // a count in the failing case as well.
        uint16_t got = 0xBEEF;
        EXPECT_EQ(FileRead(&f.host, buf, 10, &got), c.wantStatus);
        EXPECT_EQ(got, c.wantCount);
    }
}

// Offset 77 and origin 2 differ, so passing them on in the wrong order would show.
TEST(FileSeekTell, PassOriginThenOffsetAndMapFailure) {
    FakeHost f{{nullptr, &FakeRead, nullptr, &FakeSeek, &FakeTell}, 0, 0};
    EXPECT_EQ(FileSeek(&f.host, 77, 2), 0);
    EXPECT_EQ(f.seekOrigin, 2u);
    EXPECT_EQ(f.seekOffset, 77u);
    EXPECT_EQ(FileTell(&f.host), 1234u);
    // From here the host reports failure: its status 1 must come back as -1 from the seek and as
    // all one bits from the tell, although FakeTell still stores 1234.
    f.result = 1;
    EXPECT_EQ(FileSeek(&f.host, 0, 0), -1);
    EXPECT_EQ(FileTell(&f.host), 0xFFFFFFFFu);
}

TEST(FileAccess, NoFileOrWrapperFails) {
    uint8_t buf[4];
    // Starts nonzero to show that a read without a file sets the count to 0.
    uint16_t got = 9;
    EXPECT_EQ(FileRead(nullptr, buf, 4, &got), -1);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(FileSeek(nullptr, 0, 0), -1);
    EXPECT_EQ(FileTell(nullptr), 0xFFFFFFFFu);
    // The file can be absent at several levels: here the block has no wrapper, next the wrapper
    // has no host file, and last the reader itself is empty.
    StreamBlock sb{};
    EXPECT_EQ(ReadAt(sb.Reader(), 0, 4, buf), -1);
    FileWrapper empty{nullptr, nullptr};
    sb.file = &empty;
    // The count must not be 0 here, since a read of no items succeeds without looking at the file.
    EXPECT_EQ(ReadItems(sb.Reader(), kOrderII, 0, 1, kTypeLong, buf), -1);
    EXPECT_EQ(ReadAt(FileReader{}, 0, 4, buf), -1);
}

// ---- ReadAt ----

TEST(ReadAt, PartNoneAndFaults) {
    // The bytes 0x10 to 0x19 are all different and none is 0xCC, so each buffer byte tells where
    // it came from or that it was not written.
    std::vector<uint8_t> file(10);
    for (int i = 0; i < 10; ++i) file[i] = static_cast<uint8_t>(0x10 + i);
    struct Case {
        const char *name;
        uint32_t offset, base;
        pxhost::FaultPlan faults;
        int16_t status;
        int got;  // bytes taken from the file at offset + base
    } cases[] = {
        {"whole", 2, 0, {}, 0, 8},
        {"relative to baseOffset", 0, 4, {}, 0, 6},
        {"part at the end", 6, 0, {}, 0, 4},
        {"none at the end", 10, 0, {}, -1, 0},
        {"none beyond the end", 5000, 0, {}, -1, 0},
        {"short read", 0, 0, {.shortReadAt = 1, .shortReadBytes = 3}, 0, 3},
        {"failing read", 0, 0, {.failReadAt = 1}, -1, 0},
        {"read delivering nothing", 0, 0, {.emptyReadAt = 1}, -1, 0},
        {"failing seek", 0, 0, {.failSeekAt = 1}, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(file);
        s.sb.baseOffset = c.base;
        // Faults are numbered by call, starting at 1; 0 leaves that fault off.
        s.mem.faults = c.faults;
        uint8_t buf[8];
        std::memset(buf, 0xCC, sizeof buf);
        // Eight bytes are always requested. Getting some of them is success, and the caller is not
        // told how many; only getting none, or a host failure, gives -1.
        EXPECT_EQ(ReadAt(s.sb.Reader(), c.offset, 8, buf), c.status);
        for (int i = 0; i < 8; ++i) {
            // With offset 0 and base 4, i = 0 to 5 must hold file[4] to file[9], and the last two
            // bytes must still be 0xCC: a short read does not clear the rest of the buffer.
            const uint8_t want = i < c.got ? file[c.offset + c.base + i] : 0xCC;
            EXPECT_EQ(buf[i], want) << "byte " << i;
        }
        if (c.faults.failSeekAt) {
            EXPECT_EQ(s.mem.readCalls, 0u);  // no read after a failed seek
        }
    }
}

// ---- ReadItems ----

TEST(ReadItems, CountZeroTouchesNothing) {
    // Four bytes would be enough for one LONG, so it is the count alone that keeps the file from
    // being read.
    Stream s(Bytes({1, 2, 3, 4}));
    uint8_t buf[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    EXPECT_EQ(ReadItems(s.sb.Reader(), kOrderMM, 0, 0, kTypeLong, buf), 0);
    // The counters are unsigned, so a sum of 0 from so few calls means that no read, seek or tell
    // was made.
    EXPECT_EQ(s.mem.readCalls + s.mem.seekCalls + s.mem.tellCalls, 0u);
    EXPECT_TRUE(buf[0] == 0xCC && buf[3] == 0xCC);
}

TEST(ReadItems, RequestsOverSixteenBitsFailWithoutReading) {
    // File and buffer are larger than both requests, so the failure below cannot come from
    // reaching the end of the file.
    Stream s(std::vector<uint8_t>(70000, 1));
    std::vector<uint8_t> buf(70000, 0xCC);
    // 32768 SHORTs are 65536 bytes: one byte more than a request can carry.
    EXPECT_EQ(ReadItems(s.sb.Reader(), kOrderII, 0, 32768, kTypeShort, buf.data()), -1);
    EXPECT_EQ(s.mem.readCalls, 0u);
    // 65535 bytes is the largest size that passes, and it goes out as one request, not in pieces.
    EXPECT_EQ(ReadItems(s.sb.Reader(), kOrderII, 0, 65535, kTypeByte, buf.data()), 0);
    ASSERT_EQ(s.mem.requests.size(), 1u);
    EXPECT_EQ(s.mem.requests[0], 65535u);
}

TEST(ReadItems, ValuesComeInTheMachinesOrder) {
    struct Case {
        const char *name;
        uint16_t order, type, count;
        std::vector<uint8_t> file;
        std::vector<uint32_t> want;  // the values (SHORTs and BYTEs widened)
    } cases[] = {
        {"MM SHORT", kOrderMM, kTypeShort, 2, Bytes({0x12, 0x34, 0x00, 0x02}), {0x1234, 2}},
        {"II SHORT", kOrderII, kTypeShort, 2, Bytes({0x34, 0x12, 0x02, 0x00}), {0x1234, 2}},
        {"MM type 6", kOrderMM, kType6, 1, Bytes({0xFF, 0xFE}), {0xFFFE}},
        {"MM LONG", kOrderMM, kTypeLong, 1, Bytes({1, 2, 3, 4}), {0x01020304}},
        {"II LONG", kOrderII, kTypeLong, 1, Bytes({4, 3, 2, 1}), {0x01020304}},
        {"MM IFD like LONG", kOrderMM, kTypeIfd, 1, Bytes({0, 0, 1, 0}), {0x100}},
        {"MM RATIONAL", kOrderMM, kTypeRational, 1, Bytes({0, 0, 0, 72, 0, 0, 0, 1}), {72, 1}},
        {"II RATIONAL", kOrderII, kTypeRational, 1, Bytes({72, 0, 0, 0, 1, 0, 0, 0}), {72, 1}},
        {"MM BYTE unswapped", kOrderMM, kTypeByte, 3, Bytes({0xA, 0xB, 0xC}), {0xA, 0xB, 0xC}},
        {"MM type 32768 unswapped", kOrderMM, kType32768, 1, Bytes({1, 2, 3, 4}), {0x04030201}},
        {"other order word reads as II", 0x4242, kTypeShort, 1, Bytes({0x34, 0x12}), {0x1234}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(c.file);
        // Large enough for the widest case, a RATIONAL of 8 bytes.
        uint8_t buf[16] = {};
        ASSERT_EQ(ReadItems(s.sb.Reader(), c.order, 0, c.count, c.type, buf), 0);
        const uint16_t size = FieldTypeSize(c.type);
        const uint16_t each = size == 8 ? 4 : size;  // a RATIONAL is two LONGs
        for (size_t i = 0; i < c.want.size(); ++i) {
            // Copying a SHORT or BYTE into the low end of a zeroed 32-bit value widens it only on
            // a little-endian machine, which the expected values assume: the unswapped bytes 1, 2,
            // 3, 4 give 0x04030201.
            uint32_t v = 0;
            std::memcpy(&v, buf + i * each, each);
            EXPECT_EQ(v, c.want[i]) << "value " << i;
        }
    }
}

// Types without a wider size of their own, such as 0, 12 and 65535, count as one byte per item.
TEST(FieldTypeSize, SizesOfEveryType) {
    const std::pair<uint16_t, uint16_t> sizes[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2},  {4, 4},     {5, 8},
                                                   {6, 2}, {7, 1}, {12, 1}, {13, 4}, {32768, 4}, {65535, 1}};
    for (auto [type, size] : sizes) EXPECT_EQ(FieldTypeSize(type), size) << "type " << type;
}

// ---- ReadDirEntry ----

TEST(ReadDirEntry, ValueFieldHasOneLayoutInBothOrders) {
    // Values of up to 4 bytes lie in the field itself and are swapped by their own size; for
    // anything larger the field is an offset, swapped as one LONG. In "MM" order two SHORTs 0, 1,
    // 0, 2 become 1, 0, 2, 0, while three SHORTs take 6 bytes, so 0, 0, 0, 0x80 becomes 0x80, 0,
    // 0, 0.
    struct Case {
        const char *name;
        uint16_t order;
        std::vector<uint8_t> entry;  // the 12 bytes in the file
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> field;  // valueField bytes expected (all 4)
    } cases[] = {
        {"MM SHORT x2", kOrderMM, Bytes({1, 0x16, 0, 3, 0, 0, 0, 2, 0, 1, 0, 2}), 0x0116, 3, 2, Bytes({1, 0, 2, 0})},
        {"II SHORT x2", kOrderII, Bytes({0x16, 1, 3, 0, 2, 0, 0, 0, 1, 0, 2, 0}), 0x0116, 3, 2, Bytes({1, 0, 2, 0})},
        {"MM SHORT x1", kOrderMM, Bytes({1, 0, 0, 3, 0, 0, 0, 1, 0x01, 0x40, 0, 0}), 0x0100, 3, 1,
         Bytes({0x40, 0x01, 0, 0})},
        {"MM BYTE x3", kOrderMM, Bytes({1, 2, 0, 1, 0, 0, 0, 3, 0xA, 0xB, 0xC, 0}), 0x0102, 1, 3,
         Bytes({0xA, 0xB, 0xC, 0})},
        {"II BYTE x3", kOrderII, Bytes({2, 1, 1, 0, 3, 0, 0, 0, 0xA, 0xB, 0xC, 0}), 0x0102, 1, 3,
         Bytes({0xA, 0xB, 0xC, 0})},
        {"MM LONG x1", kOrderMM, Bytes({1, 1, 0, 4, 0, 0, 0, 1, 0, 1, 2, 3}), 0x0101, 4, 1, Bytes({3, 2, 1, 0})},
        {"MM RATIONAL: offset", kOrderMM, Bytes({1, 0x1A, 0, 5, 0, 0, 0, 1, 0, 0, 1, 0x20}), 0x011A, 5, 1,
         Bytes({0x20, 1, 0, 0})},
        {"MM SHORT x3: offset", kOrderMM, Bytes({1, 0x11, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0x80}), 0x0111, 3, 3,
         Bytes({0x80, 0, 0, 0})},
        // 0x80000000 SHORTs are 2^32 bytes, which a 32-bit product would
        // take for 0 and so for values held in the field.
        {"MM SHORT huge count: offset", kOrderMM, Bytes({1, 0x11, 0, 3, 0x80, 0, 0, 0, 0, 0, 0, 0x80}), 0x0111, 3,
         0x80000000u, Bytes({0x80, 0, 0, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xEE filler in front makes a read from the wrong offset show up as a wrong tag.
        std::vector<uint8_t> file(6 + c.entry.size(), 0xEE);  // the entry stands at offset 6
        // (A loop: GCC 12 takes std::copy here for a write out of bounds.)
        for (size_t i = 0; i < c.entry.size(); ++i) file[6 + i] = c.entry[i];
        Stream s(file);
        DirEntry e{};
        ASSERT_EQ(ReadDirEntry(s.sb.Reader(), c.order, 6, &e), 0);
        EXPECT_EQ(e.tag, c.tag);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.count, c.count);
        // All four bytes are compared, including those the values leave unused, as in a single
        // SHORT.
        EXPECT_EQ(std::vector<uint8_t>(e.valueField, e.valueField + 4), c.field);
    }
}

TEST(ReadDirEntry, EntryCutByTheEndOfTheFile) {
    // Only 4 of an entry's 12 bytes exist, so a readable start must not be taken for a whole
    // entry.
    Stream s(Bytes({1, 0, 3, 0}));  // tag and type only
    DirEntry e{};
    EXPECT_EQ(ReadDirEntry(s.sb.Reader(), kOrderII, 0, &e), -1);
}

// ---- ReadItemsChunked ----

TEST(ReadItemsChunked, ReadsInPiecesOfAtMost4096Bytes) {
    // 8193 SHORTs are 16386 bytes: four full pieces of 4096 and one of 2, so the last piece holds
    // a single value.
    constexpr uint32_t kCount = 4 * 2048 + 1;
    std::vector<uint8_t> file(8, 0);
    for (uint32_t i = 0; i < kCount; ++i) {  // "MM" SHORTs 0, 1, 2, ...
        file.push_back(static_cast<uint8_t>(i >> 8));
        file.push_back(static_cast<uint8_t>(i));
    }
    Stream s(file);
    // One element more than is read; it must keep 0xCCCC, which shows that nothing is written past
    // the count.
    std::vector<uint16_t> dst(kCount + 1, 0xCCCC);
    std::vector<uint8_t> bounce(4096);
    ASSERT_EQ(ReadItemsChunked(s.sb.Reader(), kOrderMM, 8, kCount, kTypeShort, dst.data(), bounce.data()), 0);
    EXPECT_EQ(s.mem.requests, (std::vector<uint32_t>{4096, 4096, 4096, 4096, 2}));
    // Values count up across the piece boundaries, so a piece stored at the wrong place, skipped
    // or left unswapped would break the sequence.
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(dst[i], static_cast<uint16_t>(i)) << "value " << i;
    EXPECT_EQ(dst[kCount], 0xCCCC);
}

TEST(ReadItemsChunked, PiecesPerTypeAndCountZero) {
    // 513 RATIONALs are 4104 bytes, so a second piece of 8 follows. 1024 LONGs are exactly 4096,
    // and no empty read may follow them. 70000 BYTEs are more than one ReadItems request can
    // carry, yet pass here in pieces.
    struct Case {
        uint16_t type;
        uint32_t count;
        std::vector<uint32_t> requests;
    } cases[] = {
        {kTypeByte, 70000, std::vector<uint32_t>(17, 4096)},  // then 368, added below
        {kTypeRational, 513, {4096, 8}},
        {kTypeLong, 1024, {4096}},
        {kTypeShort, 0, {}},
    };
    // 17 * 4096 is 69632, which leaves 368 bytes for the last request.
    cases[0].requests.push_back(70000 - 17 * 4096);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Stream s(std::vector<uint8_t>(80000, 7));
        std::vector<uint8_t> dst(80000), bounce(4096);
        EXPECT_EQ(ReadItemsChunked(s.sb.Reader(), kOrderII, 0, c.count, c.type, dst.data(), bounce.data()), 0);
        EXPECT_EQ(s.mem.requests, c.requests);
    }
}

TEST(ReadItemsChunked, AFailedPieceStopsAndKeepsWhatCameBefore) {
    Stream s(std::vector<uint8_t>(3 * 4096, 0x11));
    // The second read delivers nothing, so the first piece is complete when the failure comes.
    s.mem.faults.emptyReadAt = 2;
    std::vector<uint8_t> dst(3 * 4096, 0xCC), bounce(4096);
    EXPECT_EQ(ReadItemsChunked(s.sb.Reader(), kOrderII, 0, 3 * 4096, kTypeByte, dst.data(), bounce.data()), -1);
    // The third piece must not be requested once the second has failed.
    EXPECT_EQ(s.mem.readCalls, 2u);
    EXPECT_EQ(dst[0], 0x11);
    EXPECT_EQ(dst[4095], 0x11);
    // First byte of the second piece: still the fill value, so the failed piece stored nothing
    // here.
    EXPECT_EQ(dst[4096], 0xCC);
}

// ---- SwapShorts / SwapLongs ----

TEST(Swap, OverlappingBuffersSwapAsIfTheSourceWereReadFirst) {
    // src and dst are offsets into one 32-byte buffer, covering the same place, a destination
    // before or behind the source, and distances that are not a whole word. Byte counts that are
    // no multiple of the word leave a remainder: 13 bytes are six SHORTs and one byte over, 14 are
    // three LONGs and two over.
    struct Case {
        bool longs;
        size_t src, dst;
        uint32_t bytes;
    } cases[] = {
        {false, 0, 0, 16}, {false, 0, 2, 12}, {false, 2, 0, 12}, {false, 0, 1, 13}, {false, 0, 5, 11},
        {true, 0, 0, 16},  {true, 0, 4, 12},  {true, 4, 0, 12},  {true, 0, 1, 12},  {true, 1, 0, 12},
        {true, 0, 3, 14},  {false, 0, 0, 5},  {true, 0, 0, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.longs ? "longs" : "shorts") << " src " << c.src << " dst " << c.dst
                                        << " bytes " << c.bytes);
        uint8_t buf[32];
        // Each byte holds its own index, so a misplaced byte can be traced to its origin.
        for (int i = 0; i < 32; ++i) buf[i] = static_cast<uint8_t>(i);
        // Expected: every whole word of the original source, reversed, at
        // the destination; a remainder and everything else stays.
        uint8_t want[32];
        std::memcpy(want, buf, 32);
        const uint32_t w = c.longs ? 4 : 2;
        // Reads from buf while it is still unchanged, so overlap cannot affect the expected
        // result. For LONGs with src 0 and dst 1, bytes 0 to 3 land at 1 to 4 as 3, 2, 1, 0; a
        // plain forward loop would by then have overwritten byte 4, the start of the next LONG.
        for (uint32_t i = 0; i + w <= c.bytes; i += w)
            for (uint32_t k = 0; k < w; ++k) want[c.dst + i + k] = buf[c.src + i + (w - 1 - k)];
        if (c.longs)
            SwapLongs(buf + c.src, buf + c.dst, c.bytes);
        else
            SwapShorts(buf + c.src, buf + c.dst, c.bytes);
        // The whole buffer is compared, so a write outside the destination or into the remainder
        // fails too.
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 32), std::vector<uint8_t>(want, want + 32));
    }
}

// ---- ReadTiffHeader ----

TEST(ReadTiffHeader, ReadsEveryFirstWordAndChecksNothing) {
    // The reader only reports what it finds: version 43 and the first word 0x4241 still give
    // status 0, so judging them is left to the caller.
    struct Case {
        const char *name;
        std::vector<uint8_t> file;
        uint32_t base;
        TiffHeader want;
    } cases[] = {
        {"II", Bytes({'I', 'I', 42, 0, 8, 0, 0, 0}), 0, {0x4949, 42, 8}},
        {"MM", Bytes({'M', 'M', 0, 42, 0, 0, 1, 2}), 0, {0x4D4D, 42, 0x102}},
        {"odd bytes read as II", Bytes({'A', 'B', 43, 0, 9, 0, 0, 0}), 0, {0x4241, 43, 9}},
        {"at baseOffset", Bytes({0, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 16}), 3, {0x4D4D, 42, 16}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stream s(c.file);
        // The header is looked for at baseOffset; with base 3 the three zero bytes in front must
        // be skipped.
        s.sb.baseOffset = c.base;
        TiffHeader h{};
        ASSERT_EQ(ReadTiffHeader(s.sb.Reader(), &h), 0);
        EXPECT_EQ(h.byteOrder, c.want.byteOrder);
        EXPECT_EQ(h.version, c.want.version);
        EXPECT_EQ(h.firstIfd, c.want.firstIfd);
    }
}

TEST(ReadTiffHeader, FailsWhenAFieldCannotBeRead) {
    // These sizes end the file just before the byte order, the version and the first IFD offset,
    // so each field in turn is the first one missing.
    for (size_t size : {size_t{0}, size_t{2}, size_t{4}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> file = Bytes({'I', 'I', 42, 0});
        file.resize(size);
        Stream s(file);
        TiffHeader h{};
        EXPECT_EQ(ReadTiffHeader(s.sb.Reader(), &h), -1);
    }
}

}  // namespace
