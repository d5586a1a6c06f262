// Loading directories: every load status, the conversions, the next-directory
// probe, hostile counts and offsets, both byte orders, and allocation or lock
// failures at every step without a leak.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_file.h"
#ifdef PXTIFF_HAVE_LIBTIFF
#include <tiffio.h>
#endif
#include "interface/stream_block.h"
#include "platform/memory_testing.h"
#include "support/corpus.h"
#include "support/tiff_builder.h"
#include "tiff/check_image_desc.h"
#include "tiff/load_directory.h"
#include "tiff/status.h"
#include "tiff/tile_tags.h"

using namespace pxtiff;
using pxtest::TiffBuilder;

namespace {

// A StreamBlock over bytes in memory, released when it goes.
struct Loader {
    // The bytes the load reads. They belong to this object, so a test can go on using its own
    // copy, and the read counter and fault settings in here start fresh with each Loader.
    pxhost::MemoryFile mem;
    std::unique_ptr<StreamBlock> sb = std::make_unique<StreamBlock>();
    // The StreamBlock keeps a pointer to this member, so a Loader has to stay where it was built.
    // The unique_ptr rules out copying it, and the declared destructor keeps the compiler from
    // adding a move.
    FileWrapper fw{};

    // The host is taken from mem, which is already initialised when the body runs. The wrapper
    // must be filled before Load asks the StreamBlock for a reader.
    explicit Loader(std::vector<uint8_t> bytes, uint32_t baseOffset = 0) : mem(std::move(bytes)) {
        fw = FileWrapper{mem.host(), nullptr};
        sb->file = &fw;
        sb->baseOffset = baseOffset;
    }
    // Frees the blocks that the loaded records hold. The body runs while sb is still alive, and
    // the tests rely on it: they close a scope around the Loader and then compare LiveBlocks with
    // the number taken before it.
    ~Loader() { ReleaseImageDesc(&sb->desc); }
    // Runs the load with the byte order the caller names; the order mark in the header is not
    // consulted here. Results land in sb->desc and sb->nextIfd, which the tests read afterwards
    // whatever the status was.
    int16_t Load(uint32_t offset, bool bigEndian) {
        sb->byteOrder = bigEndian ? kOrderMM : kOrderII;
        return LoadDirectory(sb->Reader(), offset, sb->byteOrder, &sb->desc, &sb->nextIfd);
    }
    ImageDesc &desc() { return sb->desc; }
    const TagRecord &rec(TagPosition p) { return sb->desc.records[p]; }
};

// The values of a record as 32-bit numbers of its type, read from wherever they are.
std::vector<uint32_t> Values(const TagRecord &r) {
    // A RATIONAL counts as two numbers, numerator then denominator, so 3 of them give 6 results.
    // The same LoadU16 and LoadU32 serve both byte orders, so the comparisons hold only if the
    // load has already brought the values into one order.
    std::vector<uint32_t> out;
    uint16_t size = FieldTypeSize(r.type);
    const uint8_t *p = r.value;
    if (r.inHandle) p = static_cast<const uint8_t *>(GlobalLock(r.values));
    // A failed lock gives an empty vector and leaves nothing to unlock. A record with a count of 0
    // gives an empty vector too, so tests compare with the expected values and not just with
    // another record.
    if (p == nullptr) return out;
    for (uint32_t i = 0; i < r.count * (r.type == kTypeRational ? 2u : 1u); ++i) {
        if (size == 2) out.push_back(LoadU16(p + 2 * i));
        else if (size == 1) out.push_back(p[i]);
        else out.push_back(LoadU32(p + 4 * i));
    }
    if (r.inHandle) GlobalUnlock(r.values);
    return out;
}

// The smallest directory that passes the checks: 8 x 1 bilevel, one strip.
TiffBuilder::Dir Minimal(const TiffBuilder &b) {
    // Eight pixels of 1 bit make one row of 1 byte, hence the StripByteCounts of 1. BitsPerSample
    // is left to its default. Each of the four tags has a single value that fits in its entry, so
    // loading this directory needs no memory block.
    TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {8}).Short(257, {1}).Long(273, {8}).Long(279, {1});
    return d;
}

// Builds a whole file with one directory. The callback runs after the minimal tags are in place,
// so a tag it repeats comes later in the directory and is the one that counts: adding Long(256,
// {70000}) overrides the width of 8. With minimal false the callback starts from an empty
// directory.
std::vector<uint8_t> Bytes(bool bigEndian, const std::function<void(TiffBuilder &, TiffBuilder::Dir &)> &add,
                           bool minimal = true) {
    TiffBuilder b(bigEndian);
    TiffBuilder::Dir d = minimal ? Minimal(b) : b.NewDir();
    add(b, d);
    b.AddDirectory(d);
    return b.bytes();
}

// Reads the first directory's offset from bytes 4 to 7 of the header, so the file must have at
// least 8 bytes. The big-endian bytes 0, 0, 0, 8 give 8. They are widened before the shift because
// a byte of 128 or more moved up by 24 would not fit a signed int.
uint32_t FirstIfd(const std::vector<uint8_t> &bytes, bool bigEndian) {
    return bigEndian ? (uint32_t{bytes[4]} << 24 | uint32_t{bytes[5]} << 16 | uint32_t{bytes[6]} << 8 | bytes[7])
                     : LoadU32(bytes.data() + 4);
}

// LONG values as the file holds them.
std::vector<uint8_t> LongBytes(bool bigEndian, std::vector<uint32_t> values) {
    // A scratch builder used just for its encoding. The tag number 1 has no meaning here, since
    // the directory is never added to a file; the callers pass the bytes to Typed, which takes
    // them already in file order.
    TiffBuilder tmp(bigEndian);
    TiffBuilder::Dir t = tmp.NewDir();
    t.Long(1, std::move(values));
    return t.entries[0].bytes;
}

// The parameter is the byte order of the file under test: true writes and loads MM, false II.
class LoadDirectoryTest : public ::testing::TestWithParam<bool> {
protected:
    bool big() const { return GetParam(); }
};

// One row of the fault table: add alters the directory, status is what the load must return for
// it.
struct StatusCase {
    const char *name;
    std::function<void(TiffBuilder &, TiffBuilder::Dir &)> add;
    int16_t status;
    // False starts from an empty directory, so that a required tag can be missing.
    bool minimal = true;
    uint32_t cut = 0;  // bytes taken off the end of the file
};

// Each case goes through the same four checks: the status, no lock left held, no block left after
// release, and, for kFileAccess, no allocation attempted at all. A new case needs just a row in
// the table.
TEST_P(LoadDirectoryTest, StatusOfEachFault) {
    const StatusCase cases[] = {
        {"minimal directory loads", [](TiffBuilder &, TiffBuilder::Dir &) {}, 0},
        {"empty directory has no ImageWidth", [](TiffBuilder &, TiffBuilder::Dir &) {}, kNoImageWidth, false},
        {"Compression as ASCII", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Ascii(259, "LZW"); }, kCannotConvert},
        {"kept tag as type 6",
         [](TiffBuilder &, TiffBuilder::Dir &d) { d.Typed(259, 6, 1, {0, 1, 0, 0}); }, kCannotConvert},
        {"kept tag as type 32768",
         [](TiffBuilder &, TiffBuilder::Dir &d) { d.Typed(278, 32768, 1, {0, 0, 0, 8}); }, kCannotConvert},
        {"ReferenceBlackWhite as LONG",
         [](TiffBuilder &, TiffBuilder::Dir &d) { d.Long(532, {0, 255, 128, 255, 128, 255}); }, kCannotConvert},
        {"YCbCrCoefficients as BYTE", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Byte(529, {1, 2, 3}); },
         kCannotConvert},
        {"RATIONAL for a SHORT tag", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Rational(259, {{1, 1}}); },
         kCannotConvert},
        {"RATIONAL for a LONG tag", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Rational(292, {{1, 1}}); },
         kCannotConvert},
        {"unknown type for a kept tag", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Typed(259, 7, 1, {1, 0, 0, 0}); },
         kCannotConvert},
        // The values of a tag the filter drops are never read.
        {"values of a dropped tag past the end",
         [](TiffBuilder &, TiffBuilder::Dir &d) { d.RawField(305, kTypeAscii, 20, 5000); }, 0},
        {"values of a dropped tag running past the end",
         [](TiffBuilder &b, TiffBuilder::Dir &d) {
             d.RawField(305, kTypeAscii, 1000, static_cast<uint32_t>(b.bytes().size()) - 10);
         },
         0},
        {"values of a kept tag past the end",
         [](TiffBuilder &, TiffBuilder::Dir &d) { d.RawField(258, kTypeShort, 3, 5000); }, kFileAccess},
        {"values that run past the end",
         [](TiffBuilder &b, TiffBuilder::Dir &d) {
             d.RawField(291, kTypeShort, 1000, static_cast<uint32_t>(b.bytes().size()) - 10);
         },
         kFileAccess},
        {"entry count beyond the entries in the file",
         [](TiffBuilder &, TiffBuilder::Dir &d) { d.EntryCount(60); }, kFileAccess},
        {"last entry cut short by the end of the file", [](TiffBuilder &, TiffBuilder::Dir &) {}, kFileAccess, true,
         4 + 6},
        {"entry claims 4 GB of LONGs",
         [](TiffBuilder &, TiffBuilder::Dir &d) { d.RawField(273, kTypeLong, 0x40000000u, 8); }, kFileAccess},
        {"entry claims 32 GB of RATIONALs",
         [](TiffBuilder &, TiffBuilder::Dir &d) { d.RawField(529, kTypeRational, 0xFFFFFFFFu, 8); }, kFileAccess},
        {"entry claims 4 GB of an unknown tag",
         [](TiffBuilder &, TiffBuilder::Dir &d) { d.RawField(700, kTypeByte, 0xFFFFFFFFu, 8); }, 0},
        {"check statuses pass through the load",
         [](TiffBuilder &, TiffBuilder::Dir &d) { d.Short(262, {4}); }, kBadPhotometric},
        // A width above 65535 does not fit the 16-bit width: refused, not
        // clamped (the rows would be read at the wrong stride).
        {"ImageWidth above 65535", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Long(256, {65536}); }, kBadImageWidth},
        {"ImageWidth far above 65535", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Long(256, {0xFFFFFFFFu}); },
         kBadImageWidth},
        {"ImageWidth 65535 as LONG", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Long(256, {65535}); }, 0},
        {"ImageWidth above 65535 in a block", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Long(256, {70000, 8}); },
         kBadImageWidth},
        {"ImageWidth above 65535 replaced by a later entry",
         [](TiffBuilder &, TiffBuilder::Dir &d) { d.Long(256, {70000}).Short(256, {8}); }, 0},
        {"ImageLength above 65535 is held as 65535", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Long(257, {70000}); },
         0},
        {"ImageWidth with no values", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Typed(256, kTypeShort, 0, {}); },
         kBadImageWidth},
        {"ImageLength with no values", [](TiffBuilder &, TiffBuilder::Dir &d) { d.Typed(257, kTypeLong, 0, {}); },
         kBadImageLength},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = Bytes(big(), c.add, c.minimal);
        // The directory ends the file, so a cut of 10 removes the 4-byte next offset and 6 of the
        // last entry's 12 bytes. The entry count still promises that entry, and the load has to
        // notice that half of it is gone.
        bytes.resize(bytes.size() - c.cut);
        // Taken before the Loader exists, so that the comparison after its scope covers both the
        // load and the release.
        int64_t live = pxmem::LiveBlocks();
        pxmem::ResetCounters();
        {
            Loader l(bytes);
            int16_t st = l.Load(FirstIfd(bytes, big()), big());
            EXPECT_EQ(st, c.status) << StatusMessage(st);
            // Checked while the Loader is alive, because a lock still held after an early return
            // would be a fault of the load and not of the release.
            EXPECT_EQ(pxmem::HeldLocks(), 0);
        }
        // Holds for refused directories as well: blocks made before the load gave up must be
        // reachable from the description, or already freed.
        EXPECT_EQ(pxmem::LiveBlocks(), live);
        // Values the file cannot hold are refused before any block is asked
        // for (the minimal directory has no blocks of its own).
        if (c.status == kFileAccess) {
            EXPECT_EQ(pxmem::AllocCalls(), 0u);
        }
    }
}

TEST_P(LoadDirectoryTest, OffsetPastTheEndLeavesTheDescriptionReset) {
    std::vector<uint8_t> bytes = Bytes(big(), [](TiffBuilder &, TiffBuilder::Dir &) {});
    Loader l(bytes);
    // A leftover value that the load must overwrite even though it fails; otherwise a caller
    // walking the chain would follow an offset from an earlier directory.
    l.sb->nextIfd = 1234;
    EXPECT_EQ(l.Load(static_cast<uint32_t>(bytes.size()) + 100, big()), kFileAccess);
    for (const TagRecord &r : l.desc().records) EXPECT_FALSE(r.present);
    EXPECT_EQ(l.sb->nextIfd, 0u);
    // With no tags read this is the plain default. It is not cut down to ImageLength, as happens
    // after a successful load, because the load stops before that step.
    EXPECT_EQ(l.desc().RowsPerStrip(), 65535);
    EXPECT_EQ(l.desc().byteOrder, big() ? kOrderMM : kOrderII);
}

// The next offset is reported apart from the status. A refused directory can still lead on to a
// good one, and a next offset that leads nowhere turns into 0 without spoiling a directory that
// loaded.
TEST_P(LoadDirectoryTest, NextDirectoryProbe) {
    struct Case {
        const char *name;
        int next;  // -1: a real second directory; else the offset written
        bool minimal;
        int16_t status;
        bool found;
    } cases[] = {
        {"next directory found", -1, true, 0, true},
        {"empty directory still reads its next offset", -1, false, kNoImageWidth, true},
        {"next offset past the end", 100000, true, 0, false},
        {"next offset 0", 0, true, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(big());
        TiffBuilder::Dir d = c.minimal ? Minimal(b) : b.NewDir();
        // The second directory's offset is not known until it has been added, so the link is
        // written as 0 first and patched by SetNext below. The other cases write their offset
        // directly, 100000 lying well past the end of this small file.
        d.Next(c.next < 0 ? 0 : static_cast<uint32_t>(c.next));
        uint32_t first = b.AddDirectory(d);
        uint32_t second = 0;
        if (c.next < 0) {
            second = b.AddDirectory(Minimal(b));
            b.SetNext(first, second);
        }
        Loader l(b.bytes());
        EXPECT_EQ(l.Load(first, big()), c.status);
        // Where no second directory was added, second is 0 as well; the found flag keeps the
        // expectation explicit.
        EXPECT_EQ(l.sb->nextIfd, c.found ? second : 0u);
    }
}

// One directory that takes the conversions side by side: narrowing and widening, inside the entry,
// from the entry into a block, and from one block into another. Dropped tags are mixed in to show
// that they leave nothing behind.
TEST_P(LoadDirectoryTest, ConvertedValues) {
    TiffBuilder b(big());
    TiffBuilder::Dir d = b.NewDir();
    std::vector<uint16_t> tenOffsets;
    for (uint16_t i = 0; i < 10; ++i) tenOffsets.push_back(static_cast<uint16_t>(8 + i));
    d.Long(256, {65535})                     // LONG to SHORT: the widest width held
        .Long(257, {10})
        .Short(258, {8, 8, 8})               // a block; value carries the first two
        .Byte(290, {200})                    // BYTE to SHORT, zero-extended
        .Long(278, {8})                      // LONG 8 to SHORT in value
        .Short(273, tenOffsets)              // SHORT block to a new LONG block
        .Short(279, {5, 6})                  // 2 SHORTs in the entry to an 8-byte LONG block
        .Short(292, {1})                     // T4Options SHORT to LONG
        .Rational(529, {{299, 1000}, {587, 1000}, {114, 1000}})
        .Rational(532, {{0, 1}, {255, 1}, {128, 1}, {255, 1}, {128, 1}, {255, 1}})
        .Typed(330, kTypeIfd, 2, LongBytes(big(), {1000, 2000}))  // SubIFDs as type 13
        .Rational(319, {{64, 100}, {33, 100}, {30, 100}, {60, 100}, {15, 100}, {6, 100}})  // dropped
        .Ascii(305, "a program with a long name");  // dropped
    uint32_t at = b.AddDirectory(d);
    int64_t live = pxmem::LiveBlocks();
    {
        Loader l(b.bytes());
        ASSERT_EQ(l.Load(at, big()), 0);
        ImageDesc &desc = l.desc();
        // 65535 is the largest number 16 bits hold, so the LONG in the file narrows to a SHORT
        // without loss. One more would refuse the directory, as the status table shows.
        EXPECT_EQ(desc.ImageWidth(), 65535);
        EXPECT_EQ(l.rec(kPosImageWidth).type, kTypeShort);
        EXPECT_EQ(desc.RowsPerStrip(), 8);
        // A single value stays in the record after conversion; no block is made for it.
        EXPECT_EQ(l.rec(kPosRowsPerStrip).inHandle, 0u);

        // Three SHORTs take 6 bytes, more than the 4 an entry holds, so they go to a block. The
        // record's own value field still carries the first two, 8 and 8, which read together as
        // 0x00080008.
        const TagRecord &bits = l.rec(kPosBitsPerSample);
        EXPECT_EQ(bits.inHandle, 1u);
        EXPECT_EQ(desc.BitsPerSample(), 8);
        EXPECT_EQ(bits.LongValue(), 0x00080008u);
        // 200 has its top bit set, so a sign-extending conversion would give 65480 here.
        EXPECT_EQ(l.rec(kPosGrayResponseUnit).ShortValue(), 200);

        // Ten SHORTs take 20 bytes and ten LONGs 40, so the values cannot be widened in place: a
        // second block takes over and the first must be freed.
        const TagRecord &offsets = l.rec(kPosStripOffsets);
        EXPECT_EQ(offsets.type, kTypeLong);
        EXPECT_EQ(offsets.inHandle, 1u);
        EXPECT_EQ(Values(offsets), std::vector<uint32_t>(tenOffsets.begin(), tenOffsets.end()));
        // The count follows the ten offsets. The 10 rows at 8 per strip would give just 2 strips.
        EXPECT_EQ(desc.stripCount, 10);

        // The two SHORTs fill the entry's 4 bytes exactly, but as LONGs they need 8, so the
        // conversion has to create a block where the file's values had none. TagValueAt must then
        // read from that block.
        const TagRecord &counts = l.rec(kPosStripByteCounts);
        EXPECT_EQ(counts.type, kTypeLong);
        EXPECT_EQ(counts.inHandle, 1u);
        EXPECT_EQ(Values(counts), (std::vector<uint32_t>{5, 6}));
        EXPECT_EQ(TagValueAt(&desc, kPosStripByteCounts, 1), 6u);

        EXPECT_EQ(l.rec(kPosT4Options).type, kTypeLong);
        EXPECT_EQ(l.rec(kPosT4Options).LongValue(), 1u);

        // The numerator and denominator pairs are kept as they are, neither reduced nor divided.
        // Each half is a 32-bit number and has to be put in order by itself; 299/1000 comes back
        // as 299, 1000.
        EXPECT_EQ(l.rec(kPosYCbCrCoefficients).type, kTypeRational);
        EXPECT_EQ(Values(l.rec(kPosYCbCrCoefficients)), (std::vector<uint32_t>{299, 1000, 587, 1000, 114, 1000}));
        EXPECT_EQ(Values(l.rec(kPosReferenceBlackWhite)),
                  (std::vector<uint32_t>{0, 1, 255, 1, 128, 1, 255, 1, 128, 1, 255, 1}));

        // Type 13 has the same 4-byte layout as LONG, so the values stay and the type becomes
        // LONG. Code that reads the record then has one type to deal with.
        EXPECT_EQ(l.rec(kPosSubIFDs).type, kTypeLong);
        EXPECT_EQ(Values(l.rec(kPosSubIFDs)), (std::vector<uint32_t>{1000, 2000}));

        // Exactly one block per record that holds its values in one: the
        // SHORT blocks replaced by conversions and the dropped tags' blocks
        // are gone.
        int64_t held = 0;
        // The six are BitsPerSample, StripOffsets, StripByteCounts, YCbCrCoefficients,
        // ReferenceBlackWhite and SubIFDs. The block count must match the records exactly: more
        // would mean a leak, fewer a block shared or freed too early.
        for (const TagRecord &r : desc.records) held += r.inHandle ? 1 : 0;
        EXPECT_EQ(held, 6);
        EXPECT_EQ(pxmem::LiveBlocks() - live, held);
    }
    EXPECT_EQ(pxmem::LiveBlocks(), live);
}

// The tags of the row conversion and the tool live outside the inline
// records; one whose values cannot be converted stays present but unreadable
// instead of refusing the directory.
TEST_P(LoadDirectoryTest, ConversionTagsAreKeptAndAWrongTypeDoesNotRefuse) {
    int64_t live = pxmem::LiveBlocks();
    {
        std::vector<uint8_t> bytes = Bytes(big(), [](TiffBuilder &, TiffBuilder::Dir &d) {
            d.Short(338, {2, 0}).Byte(339, {1}).Rational(282, {{300, 1}}).Ascii(283, "72 dpi").Ascii(332, "CMYK");
        });
        Loader l(bytes);
        ASSERT_EQ(l.Load(FirstIfd(bytes, big()), big()), 0);
        // The copy refers to the same block as the description, if it has one, so it may be read
        // only while the Loader lives and must not be released separately.
        const TagRecord extra = GetTag(&l.desc(), kPosExtraSamples);
        EXPECT_EQ(extra.count, 2u);
        EXPECT_EQ(Values(extra), (std::vector<uint32_t>{2, 0}));
        const TagRecord format = GetTag(&l.desc(), kPosSampleFormat);
        // The file holds a BYTE; these tags get the same widening to SHORT as the inline records.
        EXPECT_EQ(format.type, kTypeShort);
        EXPECT_EQ(format.ShortValue(), 1);
        const TagRecord xres = GetTag(&l.desc(), kPosXResolution);
        EXPECT_EQ(Values(xres), (std::vector<uint32_t>{300, 1}));
        // Both tags are written as ASCII. Compression as ASCII refuses the directory with
        // kCannotConvert, but here the load goes on: present says that the file has the tag,
        // TagReadable says that its value must not be used, and there is no block to free.
        for (TagPosition p : {kPosYResolution, kPosInkSet}) {
            const TagRecord r = GetTag(&l.desc(), p);
            EXPECT_EQ(r.present, 1u) << p;
            EXPECT_FALSE(TagReadable(r, p)) << p;
            EXPECT_EQ(r.inHandle, 0u) << p;
        }
        EXPECT_TRUE(TagReadable(extra, kPosExtraSamples));
    }
    EXPECT_EQ(pxmem::LiveBlocks(), live);
}

TEST_P(LoadDirectoryTest, ValuesOfDroppedTagsAreNotRead) {
    // The same directory with a dropped tag whose values lie in the entry,
    // and with dropped tags whose values lie elsewhere in the file: the host
    // is asked for the same reads, and no block is made for them.
    auto load = [&](const std::function<void(TiffBuilder &, TiffBuilder::Dir &)> &add, uint32_t *reads,
                    uint32_t *allocs) {
        // A failed assertion in here leaves just the lambda, with the outputs still 0. The test is
        // marked as failed all the same.
        std::vector<uint8_t> bytes = Bytes(big(), add);
        Loader l(bytes);
        // Reset after the Loader is built, so that the count covers the load alone.
        pxmem::ResetCounters();
        ASSERT_EQ(l.Load(FirstIfd(bytes, big()), big()), 0);
        *reads = l.mem.readCalls;
        *allocs = pxmem::AllocCalls();
    };
    uint32_t inEntryReads = 0, inEntryAllocs = 0, elsewhereReads = 0, elsewhereAllocs = 0;
    // Both values fit the entry's 4 bytes. This is the baseline for the second directory, which
    // has the same number of entries, so reading the entries themselves costs the same.
    load([](TiffBuilder &, TiffBuilder::Dir &d) { d.Ascii(305, "pxt").Short(700, {1}); }, &inEntryReads,
         &inEntryAllocs);
    load([](TiffBuilder &, TiffBuilder::Dir &d) {
        // The 40000 SHORTs are 80000 bytes outside the entry. Reading them would show up as
        // further host reads or as a block.
        d.Ascii(305, "a program with a long name").Short(700, std::vector<uint16_t>(40000, 7));
    },
         &elsewhereReads, &elsewhereAllocs);
    EXPECT_EQ(elsewhereReads, inEntryReads);
    EXPECT_EQ(elsewhereAllocs, inEntryAllocs);
}

TEST_P(LoadDirectoryTest, OneSubIfdOfTypeIfdInTheEntry) {
    std::vector<uint8_t> bytes = Bytes(big(), [&](TiffBuilder &, TiffBuilder::Dir &d) {
        // One value fits in the entry, so the change from type 13 to LONG happens without a block.
        // The four bytes all differ, so a missing or doubled byte swap changes the result.
        d.Typed(330, kTypeIfd, 1, LongBytes(big(), {0x12345678}));
    });
    Loader l(bytes);
    ASSERT_EQ(l.Load(FirstIfd(bytes, big()), big()), 0);
    EXPECT_EQ(l.rec(kPosSubIFDs).type, kTypeLong);
    EXPECT_EQ(l.rec(kPosSubIFDs).LongValue(), 0x12345678u);
}

TEST_P(LoadDirectoryTest, DuplicateTagKeepsTheLastWithoutLeaking) {
    int64_t live = pxmem::LiveBlocks();
    {
        std::vector<uint8_t> bytes = Bytes(big(), [](TiffBuilder &, TiffBuilder::Dir &d) {
            // Compression repeats a value held in the entry, BitsPerSample one held in a block. In
            // the second case the later entry must free the earlier one's block before taking its
            // place.
            d.Short(259, {32773}).Short(259, {1}).Short(258, {4, 4, 4}).Short(258, {8, 8, 8});
        });
        Loader l(bytes);
        ASSERT_EQ(l.Load(FirstIfd(bytes, big()), big()), 0);
        EXPECT_EQ(l.desc().Compression(), 1);
        EXPECT_EQ(Values(l.rec(kPosBitsPerSample)), (std::vector<uint32_t>{8, 8, 8}));
        // The block with 8, 8, 8 is the single one left; a count of 2 would mean that the block
        // with 4, 4, 4 was lost.
        EXPECT_EQ(pxmem::LiveBlocks() - live, 1);
    }
    EXPECT_EQ(pxmem::LiveBlocks(), live);
}

// A count of 0 is tolerated for these tags and treated like a missing tag by the accessors, though
// present stays set. ImageWidth and ImageLength have no default to fall back on, and with no
// values they refuse the directory.
TEST_P(LoadDirectoryTest, KeptTagWithNoValuesTakesTheEmptyDefault) {
    std::vector<uint8_t> bytes = Bytes(big(), [](TiffBuilder &, TiffBuilder::Dir &d) {
        // Value fields full of bytes that must not be taken as values.
        d.RawField(258, kTypeShort, 0, 0x00100010).RawField(278, kTypeLong, 0, 0xFFFF0000u)
            .RawField(259, kTypeShort, 0, 0x00050005);
    });
    Loader l(bytes);
    ASSERT_EQ(l.Load(FirstIfd(bytes, big()), big()), 0);
    EXPECT_TRUE(l.rec(kPosBitsPerSample).present);
    EXPECT_EQ(l.rec(kPosBitsPerSample).count, 0u);
    // The field's bytes would read as 16 in either byte order, because both halves are 0x0010.
    // Compression would likewise read as 5.
    EXPECT_EQ(l.desc().BitsPerSample(), 1);
    EXPECT_EQ(l.desc().Compression(), 1);
    EXPECT_EQ(l.desc().RowsPerStrip(), 1);  // default 65535, settled to ImageLength
}

// Sizes that do not fit in 16 bits: a byte count cut to 16 bits would turn 80000 into 14464 and
// leave the rest unread. The three tags cover SHORTs kept as they are, LONGs kept as they are, and
// SHORTs widened to a second, larger block.
TEST_P(LoadDirectoryTest, EntriesOf65536BytesAndMoreAreReadWhole) {
    std::vector<uint16_t> curve(40000);  // 80000 bytes
    // Multiplying by an odd number keeps the 40000 values distinct even after the cut to 16 bits,
    // so a piece that is skipped, repeated or put in the wrong place shows up in the comparison.
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<uint16_t>(i * 7 + 3);
    std::vector<uint32_t> offsets(20000);  // 80000 bytes of LONG
    for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = static_cast<uint32_t>(8 + i);
    std::vector<uint16_t> shortOffsets(33000);  // 66000 bytes of SHORT, to 132000 of LONG
    for (size_t i = 0; i < shortOffsets.size(); ++i) shortOffsets[i] = static_cast<uint16_t>(i);
    std::vector<uint8_t> bytes = Bytes(big(), [&](TiffBuilder &, TiffBuilder::Dir &d) {
        d.Short(291, curve).Long(273, offsets).Short(284, {1}).Short(513, shortOffsets);
    });
    Loader l(bytes);
    ASSERT_EQ(l.Load(FirstIfd(bytes, big()), big()), 0);
    std::vector<uint32_t> want(curve.begin(), curve.end());
    EXPECT_EQ(Values(l.rec(kPosGrayResponseCurve)), want);
    EXPECT_EQ(Values(l.rec(kPosStripOffsets)), offsets);
    EXPECT_EQ(l.desc().stripCount, 20000);
    EXPECT_EQ(Values(l.rec(kPosJPEGInterchangeFormat)),
              std::vector<uint32_t>(shortOffsets.begin(), shortOffsets.end()));
}

// The same directory written in either byte order loads the same description.
TEST(LoadDirectoryOrderTest, BothByteOrdersLoadTheSameDescription) {
    // Mixes values in the entry and in blocks, with and without conversion, so that each route
    // through the byte swapping is compared. The ImageLength of 70000 adds the clamp.
    auto build = [](bool big) {
        TiffBuilder b(big);
        TiffBuilder::Dir d = b.NewDir();
        d.Short(256, {300}).Long(257, {70000}).Short(258, {8, 8, 8}).Short(259, {5}).Short(262, {2})
            .Short(273, {8, 16}).Byte(277, {3}).Long(278, {2}).Long(279, {8, 8, 8, 8}).Short(317, {2})
            .Long(292, {5}).Byte(266, {2}).Rational(529, {{1, 2}, {3, 4}, {5, 6}}).Long(330, {1234567})
            .Short(320, std::vector<uint16_t>(768, 0x1234));
        b.AddDirectory(d);
        return b.bytes();
    };
    std::vector<uint8_t> ii = build(false), mm = build(true);
    // Guards the test itself: if the builder ignored the byte order, the comparison below would
    // pass without proving anything.
    ASSERT_NE(ii, mm);
    Loader a(ii), b(mm);
    ASSERT_EQ(a.Load(FirstIfd(ii, false), false), 0);
    ASSERT_EQ(b.Load(FirstIfd(mm, true), true), 0);
    // Goes through the whole tag table by GetTag, which also reaches the tags kept outside the
    // inline records.
    for (int p = 0; p < kTagCount; ++p) {
        SCOPED_TRACE(kTagTable[p].name);
        const TagRecord x = GetTag(&a.desc(), uint16_t(p)), y = GetTag(&b.desc(), uint16_t(p));
        EXPECT_EQ(x.present, y.present);
        EXPECT_EQ(x.type, y.type);
        EXPECT_EQ(x.count, y.count);
        EXPECT_EQ(x.inHandle, y.inHandle);
        // Compares the raw bytes of the value field, and so also what it carries for records whose
        // values are in a block. Values below would not see a difference there.
        EXPECT_EQ(std::memcmp(x.value, y.value, 4), 0);
        EXPECT_EQ(Values(x), Values(y));
    }
    // 70000 does not fit 16 bits; unlike a width, a length is held at the maximum and the
    // directory still loads.
    EXPECT_EQ(a.desc().ImageLength(), 65535);
    EXPECT_EQ(a.desc().rowBytes, b.desc().rowBytes);
    EXPECT_EQ(a.desc().stripCount, b.desc().stripCount);
}

// A directory that makes every kind of block: values read into a block, a
// value block of 65536 bytes and more (with its bounce buffer), conversion
// blocks, and a synthesised StripByteCounts; and a dropped tag, which makes none.
std::vector<uint8_t> RichDirectory(bool big) {
    // StripByteCounts is left out on purpose so that the load has to make it. The SHORT offsets
    // and the LONG colour map each need a conversion block besides the one they are read into, and
    // the 33000 SHORTs are 66000 bytes, past the 65536 mark.
    TiffBuilder b(big);
    TiffBuilder::Dir d = b.NewDir();
    std::vector<uint16_t> offsets;
    for (uint16_t i = 0; i < 10; ++i) offsets.push_back(static_cast<uint16_t>(8 + 4 * i));
    d.Short(256, {16}).Short(257, {10}).Short(258, {8, 8, 8}).Short(262, {2}).Short(273, offsets)
        .Short(277, {3}).Short(278, {1}).Ascii(305, "dropped, with a block")
        .Long(320, std::vector<uint32_t>(768, 7))
        .Short(291, std::vector<uint16_t>(33000, 1))
        .Rational(529, {{1, 2}, {3, 4}, {5, 6}});
    b.AddDirectory(d);
    return b.bytes();
}

// Counts the allocations of a good load, then repeats the load with the first one failing, then
// the second, and so on. The extra round at allocs + 1 lets the load finish, which shows that the
// count was complete.
TEST_P(LoadDirectoryTest, EveryAllocationFailureIsCleanAndReported) {
    std::vector<uint8_t> bytes = RichDirectory(big());
    uint32_t at = FirstIfd(bytes, big());
    int64_t live = pxmem::LiveBlocks();
    uint32_t allocs = 0;
    {
        Loader l(bytes);
        pxmem::ResetCounters();
        ASSERT_EQ(l.Load(at, big()), 0);
        allocs = pxmem::AllocCalls();
    }
    // Keeps the loop from passing on too little: a directory that needed few blocks would leave
    // most failure points untried.
    ASSERT_GE(allocs, 8u);
    for (uint32_t n = 1; n <= allocs + 1; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        {
            Loader l(bytes);
            // The counters are reset first so that n counts from the start of this load, just as
            // allocs was counted.
            pxmem::ResetCounters();
            pxmem::FailAllocAt(n);
            int16_t st = l.Load(at, big());
            pxmem::ResetCounters();
            // The synthesised StripByteCounts is the last block of the load.
            int16_t want = n < allocs ? kNoAlloc : n == allocs ? kNoMemory : kOk;
            // If allocs were 9, rounds 1 to 8 would expect kNoAlloc, round 9 kNoMemory and round
            // 10 kOk. The two statuses tell a failure while reading tags from one while making
            // StripByteCounts, so a block added after that step would change this rule.
            EXPECT_EQ(st, want);
            EXPECT_EQ(pxmem::HeldLocks(), 0);
            if (st == kNoMemory) {
                // The record must not claim to be there when its block could not be made.
                EXPECT_FALSE(l.rec(kPosStripByteCounts).present);
            }
        }
        EXPECT_EQ(pxmem::LiveBlocks(), live);
    }
}

// The same scheme as for allocations, with the lock failing instead. Here the block already exists
// when the step fails, so the load has to free it as well as report the status.
TEST_P(LoadDirectoryTest, EveryLockFailureIsCleanAndReported) {
    std::vector<uint8_t> bytes = RichDirectory(big());
    uint32_t at = FirstIfd(bytes, big());
    int64_t live = pxmem::LiveBlocks();
    uint32_t locks = 0;
    {
        Loader l(bytes);
        pxmem::ResetCounters();
        ASSERT_EQ(l.Load(at, big()), 0);
        locks = pxmem::LockCalls();
    }
    ASSERT_GE(locks, 8u);
    for (uint32_t n = 1; n <= locks + 1; ++n) {
        SCOPED_TRACE("lock " + std::to_string(n));
        {
            Loader l(bytes);
            pxmem::ResetCounters();
            pxmem::FailLockAt(n);
            int16_t st = l.Load(at, big());
            pxmem::ResetCounters();
            // The last two locks are the synthesis's: its new block and the
            // strip offsets it reads.
            int16_t want = n + 2 <= locks ? kNoLock : n <= locks ? kNoMemory : kOk;
            // If locks were 8, rounds 1 to 6 would expect kNoLock, 7 and 8 kNoMemory, and 9 kOk.
            EXPECT_EQ(st, want);
            EXPECT_EQ(pxmem::HeldLocks(), 0);
        }
        EXPECT_EQ(pxmem::LiveBlocks(), live);
    }
}

TEST_P(LoadDirectoryTest, EveryFailingHostReadIsCleanAndReported) {
    std::vector<uint8_t> bytes = RichDirectory(big());
    uint32_t at = FirstIfd(bytes, big());
    int64_t live = pxmem::LiveBlocks();
    uint32_t reads = 0;
    {
        Loader l(bytes);
        ASSERT_EQ(l.Load(at, big()), 0);
        // The counter belongs to the Loader's own file, so it needs no reset between rounds.
        reads = l.mem.readCalls;
    }
    for (uint32_t n = 1; n <= reads + 1; ++n) {
        SCOPED_TRACE("read " + std::to_string(n));
        // A read can go wrong in two ways, by reporting a failure or by coming back empty, and
        // both must end in the same status.
        for (bool empty : {false, true}) {
            {
                Loader l(bytes);
                (empty ? l.mem.faults.emptyReadAt : l.mem.faults.failReadAt) = n;
                int16_t st = l.Load(at, big());
                // The last two reads probe the next directory, whose failure
                // only ends the chain.
                EXPECT_EQ(st, n + 2 <= reads ? kFileAccess : kOk);
                // The directory has no successor, so 0 is right in the good round too; in the
                // others it shows that a broken read never leaves a stray offset.
                EXPECT_EQ(l.sb->nextIfd, 0u);
                EXPECT_EQ(pxmem::HeldLocks(), 0);
            }
            EXPECT_EQ(pxmem::LiveBlocks(), live);
        }
    }
}

// Every directory of every real file, along the chain of next offsets: a clear
// status, no leak, and where libtiff reads the same directory, the same values.
TEST(LoadDirectoryCorpusTest, RealFilesLoadLikeLibtiffReadsThem) {
    PXTEST_REQUIRE_CORPUS();
#ifdef PXTIFF_HAVE_LIBTIFF
    // Null handlers silence libtiff, which would otherwise print messages for damaged files. The
    // previous handlers are kept and put back at the end, since they are global to the process.
    TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
#endif
    // The statuses a real file may end in. Any other number fails the test, so a new status that
    // corpus files can produce has to be added here.
    const std::set<int16_t> clear = {kFileAccess, kOk, kCannotConvert, kNoAlloc, kNoLock, kNoImageWidth,
                                     kNoImageLength, kNoStripOffsets, kBadPhotometric, kBadPredictor,
                                     kBadBitsPerSample, kBadImageWidth, kBadImageLength, kPredictorNeeds8Bits,
                                     kFloatPredictorRefused, kOldJpegRefused, kBadTileTags, kTiledSeparatePlanes, kTiledFax, kNoMemory,
                                     // Layouts the conversion cannot draw right.
                                     kMixedBitsPerSample, kBadSubsampling, kSamplesDoNotAddUp,
                                     kBadPlanarConfiguration, kDepthNotConverted, kBadInkSet, kSubsampledPlanes,
                                     kStripNotWholeBlocks, kFaxNotBilevel, kPredictorOnBlocks, kTiledSubsampled};
    std::vector<std::string> paths;
    std::error_code ec;
    // With an error code the iterator does not throw for a missing folder but starts at its end;
    // the check for an empty list below then reports it.
    for (const auto &entry : std::filesystem::directory_iterator(pxtest::CorpusDir(), ec)) {
        std::string ext = entry.path().extension().string();
        if (ext == ".tif" || ext == ".tiff") paths.push_back(entry.path().string());
    }
    // The order of directory iteration is unspecified; sorting keeps the runs and their messages
    // comparable.
    std::sort(paths.begin(), paths.end());
    ASSERT_FALSE(paths.empty()) << "no TIFF files in " << pxtest::CorpusDir();
    // Files where the filter's reading differs from libtiff's by design.
    const char *const differs[] = {
        "crash-74d2a78403a5a59db1fb0a2b8735ac068a75f6e3",  // ImageWidth twice: the later entry counts here
        "old-style-jpeg-compression-no-samplesperpixel",   // libtiff guesses 3 samples for old JPEG
    };
    [[maybe_unused]] int compared = 0;  // directories compared with libtiff
    [[maybe_unused]] int withTables = 0;
    for (const std::string &path : paths) {
        // A match anywhere in the path is enough. Such files are still loaded and checked for
        // leaks, but not compared with libtiff.
        bool compare = std::none_of(std::begin(differs), std::end(differs),
                                    [&](const char *name) { return path.find(name) != std::string::npos; });
        SCOPED_TRACE(path);
        std::vector<uint8_t> bytes;
        std::string why;
        ASSERT_TRUE(pxhost::ReadWholeFile(path, &bytes, &why)) << why;
        // FirstIfd reads up to byte 7, so shorter files have to be skipped before it is called.
        if (bytes.size() < 8 || !((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M')))
            continue;
        bool big = bytes[0] == 'M';
        // The version is a 16-bit number in file order, so its low byte is byte 3 in MM files and
        // byte 2 in II files. Files with another version are still given to the load, but libtiff
        // is not opened for them.
        bool classic = (big ? bytes[3] : bytes[2]) == 42;
#ifdef PXTIFF_HAVE_LIBTIFF
        TIFF *tif = classic ? TIFFOpen(path.c_str(), "r") : nullptr;
#else
        (void)classic;
        (void)compare;
#endif
        int64_t live = pxmem::LiveBlocks();
        std::set<uint32_t> seen;
        // The chain comes from the file and may loop back on itself. The walk ends at offset 0, at
        // an offset already visited, or after 64 directories.
        for (uint32_t at = FirstIfd(bytes, big); at != 0 && seen.insert(at).second && seen.size() <= 64;) {
            Loader l(bytes);
            int16_t st = l.Load(at, big);
            EXPECT_TRUE(clear.count(st)) << "directory " << at << ": status " << st;
            EXPECT_EQ(pxmem::HeldLocks(), 0);
            uint32_t next = l.sb->nextIfd;
#ifdef PXTIFF_HAVE_LIBTIFF
            // Moves libtiff to the directory at the same offset, so both sides read the same one.
            // A directory that libtiff cannot open is left out of the comparison.
            if (st == kOk && compare && tif != nullptr && TIFFSetSubDirectory(tif, at)) {
                SCOPED_TRACE("directory " + std::to_string(at));
                const ImageDesc &d = l.desc();
                // The starting values stand when libtiff has no such field. The Defaulted calls
                // below fill in the TIFF defaults, which the description's accessors are expected
                // to apply too.
                uint32_t w = 0, h = 0;
                uint16_t bits = 1, comp = 1, spp = 1, photo = 0;
                TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
                TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
                TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
                TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
                TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
                EXPECT_EQ(d.ImageWidth(), std::min<uint32_t>(w, 65535));
                // The description holds at most 65535 rows, so libtiff's 32-bit number is capped
                // in the same way before comparing.
                EXPECT_EQ(d.ImageLength(), std::min<uint32_t>(h, 65535));
                EXPECT_EQ(d.BitsPerSample(), bits);
                EXPECT_EQ(d.Compression(), comp);
                EXPECT_EQ(d.SamplesPerPixel(), spp);
                // Compared only when the file has the tag, because this call supplies no default.
                if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo)) {
                    EXPECT_EQ(d.Photometric(), photo);
                }
                // The JPEG tables are kept byte for byte.
                uint32_t tablesBytes = 0;
                void *tables = nullptr;
                const TagRecord kept = GetTag(&d, kPosJPEGTables);
                if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesBytes, &tables) && tables != nullptr) {
                    ASSERT_TRUE(kept.present);
                    ASSERT_EQ(kept.type, kTypeUndefined);
                    ASSERT_EQ(kept.count, tablesBytes);
                    // Up to 4 bytes may lie in the record itself; a longer table has to be in a
                    // block, or the comparison below would read past the value field.
                    ASSERT_TRUE(kept.inHandle || tablesBytes <= 4);
                    const uint8_t *p = kept.inHandle ? static_cast<const uint8_t *>(GlobalLock(kept.values))
                                                     : kept.value;
                    ASSERT_NE(p, nullptr);
                    EXPECT_EQ(std::memcmp(p, tables, tablesBytes), 0);
                    // Unlocked after the comparison, since p is good only while the lock is held.
                    if (kept.inHandle) GlobalUnlock(kept.values);
                    ++withTables;
                }
                uint64_t *offsets = nullptr;
                if (!TIFFIsTiled(tif) && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) && offsets != nullptr) {
                    // The file's table and the strip count libtiff works out need not agree in
                    // length, so the shorter one sets the range.
                    uint32_t n = std::min<uint32_t>(l.rec(kPosStripOffsets).count, TIFFNumberOfStrips(tif));
                    // TagValueAt takes a 16-bit index, so the loop stops before the cast would
                    // wrap to 0 again.
                    for (uint32_t i = 0; i < n && i < 65536; ++i) {
                        ASSERT_EQ(TagValueAt(&d, kPosStripOffsets, static_cast<uint16_t>(i)), offsets[i]) << i;
                    }
                }
                if (TIFFIsTiled(tif) && TIFFGetField(tif, TIFFTAG_TILEOFFSETS, &offsets) && offsets != nullptr) {
                    const TagRecord table = TileOffsetsTable(d);
                    const uint32_t n = std::min<uint32_t>(table.count, TIFFNumberOfTiles(tif));
                    // Makes sure that the loop below compares something.
                    EXPECT_GT(n, 0u);
                    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(TileTableValue(table, i), offsets[i]) << i;
                }
                ++compared;
            }
#endif
            at = next;
        }
        // Checked once per file, after the Loaders of its whole chain are gone.
        EXPECT_EQ(pxmem::LiveBlocks(), live);
#ifdef PXTIFF_HAVE_LIBTIFF
        if (tif != nullptr) TIFFClose(tif);
#endif
    }
#ifdef PXTIFF_HAVE_LIBTIFF
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    // Guards against a run that passes because nearly nothing was compared, for instance when
    // libtiff opens few of the files. The second check does the same for the JPEG tables.
    EXPECT_GT(compared, 20);
    EXPECT_GT(withTables, 0);
#endif
}

// Runs the parameterised tests twice, once for each byte order, with II or MM at the end of the
// test name.
INSTANTIATE_TEST_SUITE_P(ByteOrders, LoadDirectoryTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "MM" : "II"; });

}  // namespace
