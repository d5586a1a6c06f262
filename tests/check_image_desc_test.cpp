// The checks that accept or refuse a description, the values they settle,
// the made-up StripByteCounts, and the strip-table accessors.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_file.h"
#include "interface/stream_block.h"
#include "platform/memory_testing.h"
#include "support/tiff_builder.h"
#include "tiff/check_image_desc.h"
#include "tiff/load_directory.h"
#include "tiff/status.h"

using namespace pxtiff;

namespace {

// A description written record by record, released when it goes.
struct Desc {
    // Public, so that tests can hand &d.d to the checks and read back the fields they settle, such
    // as rowBytes and stripCount.
    ImageDesc d;
    // The reset comes before any record is written, so a field that a test leaves out reads as
    // absent.
    Desc() { ResetImageDesc(&d); }
    ~Desc() { ReleaseImageDesc(&d); }
    // Marks the record present and gives it a type and count, but leaves inHandle, tag and values
    // as they were. A position that Longs has given a block must therefore not be rewritten with
    // Short or Long: the record would still point at the block.
    TagRecord &Record(TagPosition p, FieldType type, uint32_t count) {
        TagRecord &r = d.records[p];
        r.present = 1;
        r.type = type;
        r.count = count;
        return r;
    }
    // Each setter returns the description itself, so a case is one chained expression in which a
    // later call overrides an earlier one at the same position.
    Desc &Short(TagPosition p, uint16_t v) {
        Record(p, kTypeShort, 1).SetShortValue(v);
        return *this;
    }
    Desc &Long(TagPosition p, uint32_t v) {
        Record(p, kTypeLong, 1).SetLongValue(v);
        return *this;
    }
    // A single value is stored inline through Long; any other number goes into a memory block with
    // inHandle set. An empty list gives a record that is present with count 0. Use it once per
    // position, because values is overwritten without freeing the block it named.
    Desc &Longs(TagPosition p, const std::vector<uint32_t> &v) {
        if (v.size() == 1) return Long(p, v[0]);
        TagRecord &r = Record(p, kTypeLong, static_cast<uint32_t>(v.size()));
        r.inHandle = 1;
        r.values = GlobalAlloc(GMEM_MOVEABLE, v.size() * 4);
        uint8_t *q = static_cast<uint8_t *>(GlobalLock(r.values));
        // With no values the loop does not run, so the pointer from the lock is never used for an
        // empty list.
        for (size_t i = 0; i < v.size(); ++i) StoreU32(q + 4 * i, v[i]);
        GlobalUnlock(r.values);
        // The inline field repeats the first value, although readers of a record with inHandle set
        // go to the block.
        r.SetLongValue(v.empty() ? 0 : v[0]);
        return *this;
    }
    // Width, length, one strip, and its byte count: passes every check.
    Desc &Valid(uint16_t width = 8, uint16_t length = 1) {
        // No BitsPerSample or SamplesPerPixel is written, so cases that don't set them run on the
        // defaults: 8 pixels of 1 bit make a row of 1 byte, which is the strip's byte count.
        return Short(kPosImageWidth, width).Short(kPosImageLength, length).Long(kPosStripOffsets, 8)
            .Long(kPosStripByteCounts, 1);
    }
    // Clears only the present flag. Type, count and value stay behind, so a check that looked at
    // those instead of the flag would still find a table here.
    Desc &Absent(TagPosition p) {
        d.records[p].present = 0;
        return *this;
    }
};

// Reads a LONG record back as a list, from the locked block or from the 4 inline bytes. An inline
// record must have a count of at most 1, since there is room for just one value.
std::vector<uint32_t> Values(const TagRecord &r) {
    std::vector<uint32_t> out;
    const uint8_t *p = r.inHandle ? static_cast<const uint8_t *>(GlobalLock(r.values)) : r.value;
    for (uint32_t i = 0; i < r.count; ++i) out.push_back(LoadU32(p + 4 * i));
    if (r.inHandle) GlobalUnlock(r.values);
    return out;
}

// A file of zero bytes whose length is what matters, since made-up byte counts are measured
// against it. mem must stay declared before fw: members are initialised in declaration order, and
// fw takes its host from mem.
struct File {
    pxhost::MemoryFile mem;
    FileWrapper fw;
    explicit File(size_t bytes) : mem(std::vector<uint8_t>(bytes, 0)), fw{mem.host(), nullptr} {}
};

// One description and the status it must get. The lambdas capture nothing, which is what lets them
// convert to a plain function pointer.
struct CheckCase {
    const char *name;
    void (*make)(Desc &);
    int16_t status;
};

// Many rows break two rules at once, so the status shows which check comes first. Width 0 with no
// length gives kNoImageLength: both dimensions must be present before either value is judged. The
// row limits are tested on both sides. 65535 bytes pass and 32768 * 2 = 65536 do not; under
// Compression 4, 12288 pixels of 1 bit are 1536 bytes and pass, while 12289 need 1537 and are
// refused. Compression 3 has that lower limit only when bit 0 of T4Options is set, as in 5 but not
// in 4.
const CheckCase kCheckCases[] = {
    {"valid", [](Desc &d) { d.Valid(); }, 0},
    {"no width and no length", [](Desc &) {}, kNoImageWidth},
    {"width 0 and no length", [](Desc &d) { d.Short(kPosImageWidth, 0); }, kNoImageLength},
    {"width 0 and length 0", [](Desc &d) { d.Valid().Short(kPosImageWidth, 0).Short(kPosImageLength, 0); },
     kBadImageWidth},
    {"length 0 and no strips", [](Desc &d) { d.Valid().Short(kPosImageLength, 0).Absent(kPosStripOffsets); },
     kBadImageLength},
    {"no strips", [](Desc &d) { d.Valid().Absent(kPosStripOffsets).Short(kPosBitsPerSample, 2); },
     kNoStripOffsets},
    {"no strips with Compression 6", [](Desc &d) { d.Valid().Absent(kPosStripOffsets).Short(kPosCompression, 6); },
     kOldJpegRefused},
    {"Compression 6 with strips", [](Desc &d) { d.Valid().Short(kPosCompression, 6).Short(kPosBitsPerSample, 2); },
     kOldJpegRefused},
    {"Compression 6 without ImageLength", [](Desc &d) { d.Valid().Absent(kPosImageLength).Short(kPosCompression, 6); },
     kNoImageLength},
    // 2 and 16 bits are drawn (converted); PhotometricInterpretation 4 is not.
    {"BitsPerSample 2", [](Desc &d) { d.Valid().Short(kPosBitsPerSample, 2).Short(kPosPhotometric, 4); },
     kBadPhotometric},
    {"BitsPerSample 2 grey", [](Desc &d) { d.Valid().Short(kPosBitsPerSample, 2); }, 0},
    {"BitsPerSample 16", [](Desc &d) { d.Valid().Short(kPosBitsPerSample, 16); }, 0},
    {"BitsPerSample 17", [](Desc &d) { d.Valid().Short(kPosBitsPerSample, 17); }, kBadBitsPerSample},
    {"BitsPerSample 6", [](Desc &d) { d.Valid().Short(kPosBitsPerSample, 6); }, 0},
    {"Photometric 4", [](Desc &d) { d.Valid().Short(kPosPhotometric, 4).Short(kPosPredictor, 3); },
     kBadPhotometric},
    // CMYK and YCbCr are drawn, from as many samples as they need.
    {"Photometric 5", [](Desc &d) { d.Valid().Short(kPosPhotometric, 5); }, kSamplesDoNotAddUp},
    {"Photometric 5 of four samples",
     [](Desc &d) {
         // Four samples satisfy Photometric 5; the row above leaves SamplesPerPixel at its default
         // and is refused.
         d.Valid().Short(kPosPhotometric, 5).Short(kPosSamplesPerPixel, 4).Short(kPosBitsPerSample, 8);
     },
     0},
    {"Photometric 6", [](Desc &d) { d.Valid().Short(kPosPhotometric, 6); }, kSamplesDoNotAddUp},
    {"Predictor 2 with 4 bits", [](Desc &d) { d.Valid().Short(kPosBitsPerSample, 4).Short(kPosPredictor, 2); },
     kPredictorNeeds8Bits},
    {"Predictor 2 with 8 bits", [](Desc &d) { d.Valid().Short(kPosBitsPerSample, 8).Short(kPosPredictor, 2); }, 0},
    // 16-bit sums are taken on the sample values, under every compression.
    {"Predictor 2 with 16 bits", [](Desc &d) { d.Valid().Short(kPosBitsPerSample, 16).Short(kPosPredictor, 2); }, 0},
    {"Predictor 2 with 16 bits under Deflate",
     [](Desc &d) { d.Valid().Short(kPosBitsPerSample, 16).Short(kPosPredictor, 2).Short(kPosCompression, 8); }, 0},
    {"Predictor 2 with 12 bits", [](Desc &d) { d.Valid().Short(kPosBitsPerSample, 12).Short(kPosPredictor, 2); },
     kPredictorNeeds8Bits},
    {"Predictor 3 of a converted image", [](Desc &d) { d.Valid().Short(kPosBitsPerSample, 16).Short(kPosPredictor, 3); },
     kFloatPredictorRefused},
    {"Predictor 3", [](Desc &d) { d.Valid().Short(kPosPredictor, 3).Short(kPosSamplesPerPixel, 0); },
     kFloatPredictorRefused},
    {"Predictor 4", [](Desc &d) { d.Valid().Short(kPosPredictor, 4); }, kBadPredictor},
    {"SamplesPerPixel 0", [](Desc &d) { d.Valid().Short(kPosSamplesPerPixel, 0); }, kBadImageWidth},
    {"row of 65536 bytes", [](Desc &d) { d.Valid(32768).Short(kPosBitsPerSample, 8).Short(kPosSamplesPerPixel, 2); },
     kBadImageWidth},
    {"row of 65535 bytes", [](Desc &d) { d.Valid(65535).Short(kPosBitsPerSample, 8); }, 0},
    {"product past 32 bits",
     [](Desc &d) { d.Valid(65535).Short(kPosBitsPerSample, 8).Short(kPosSamplesPerPixel, 65535); },
     kBadImageWidth},
    {"Compression 4 at 1536 bytes", [](Desc &d) { d.Valid(8 * 1536).Short(kPosCompression, 4); }, 0},
    {"Compression 4 one pixel wider", [](Desc &d) { d.Valid(8 * 1536 + 1).Short(kPosCompression, 4); },
     kBadImageWidth},
    {"Compression 3 two-dimensional",
     [](Desc &d) { d.Valid(8 * 1536 + 1).Short(kPosCompression, 3).Long(kPosT4Options, 5); }, kBadImageWidth},
    {"Compression 3 one-dimensional",
     [](Desc &d) { d.Valid(8 * 1536 + 1).Short(kPosCompression, 3).Long(kPosT4Options, 4); }, 0},
    {"Compression 3 without T4Options", [](Desc &d) { d.Valid(8 * 1536 + 1).Short(kPosCompression, 3); }, 0},
    {"Compression 2", [](Desc &d) { d.Valid(8 * 1536 + 1).Short(kPosCompression, 2); }, 0},
    {"Compression 4 with 8 bits",
     [](Desc &d) { d.Valid(1537).Short(kPosCompression, 4).Short(kPosBitsPerSample, 8); }, kBadImageWidth},
    {"unknown Compression passes", [](Desc &d) { d.Valid().Short(kPosCompression, 99); }, 0},
    // Fax codes one bilevel sample a pixel; 2-bit fax keeps its old status.
    {"Compression 4 with two 1-bit samples",
     [](Desc &d) { d.Valid().Short(kPosCompression, 4).Short(kPosSamplesPerPixel, 2); }, kFaxNotBilevel},
    {"Compression 3 with 2 bits", [](Desc &d) { d.Valid().Short(kPosCompression, 3).Short(kPosBitsPerSample, 2); },
     kBadBitsPerSample},
    {"Predictor 2 on YCbCr blocks", [](Desc &d) {
         // Everything here but the predictor is acceptable: the same 10 by 4 YCbCr layout passes
         // in the rowBytes test below. The refusal therefore comes from Predictor 2 alone.
         d.Valid(10, 4).Short(kPosBitsPerSample, 8).Short(kPosSamplesPerPixel, 3).Short(kPosPhotometric, 6)
             .Short(kPosCompression, 5).Short(kPosPredictor, 2);
     },
     kPredictorOnBlocks},
};

TEST(CheckImageDescTest, ChecksRunInOrderWithTheirStatus) {
    for (const CheckCase &c : kCheckCases) {
        SCOPED_TRACE(c.name);
        Desc d;
        c.make(d);
        // The 1000 bytes are there for cases that would reach the measurement of strips; the
        // reader's base offset is 0, so offsets count from the start of the file.
        File f(1000);
        int16_t st = CheckImageDesc(&d.d, FileReader{f.fw.file, 0});
        EXPECT_EQ(st, c.status) << StatusMessage(st);
    }
}

// A converted image's rowBytes is its stored unit: a 16-bit row, a plane's
// row, a YCbCr block row.
TEST(CheckImageDescTest, ConvertedRowBytesIsTheStoredUnit) {
    struct Unit {
        const char *name;
        void (*make)(Desc &);
        uint16_t rowBytes;
    };
    // The 16-bit row is measured before conversion: 10 pixels of 2 bytes give 20, not the 10 bytes
    // an 8-bit row would take.
    const Unit units[] = {
        {"16-bit grey", [](Desc &d) { d.Valid(10).Short(kPosBitsPerSample, 16); }, 20},
        {"separate RGB", [](Desc &d) {
             // With PlanarConfiguration 2 each plane has its own rows, so 10 pixels of one 8-bit
             // sample give 10 bytes instead of the 30 of an interleaved row.
             d.Valid(10).Short(kPosBitsPerSample, 8).Short(kPosSamplesPerPixel, 3).Short(kPosPhotometric, 2)
                 .Short(kPosPlanarConfiguration, 2);
         },
         10},
        {"YCbCr 2x2", [](Desc &d) {
             // No subsampling is written, so the default of 2x2 applies. Ten pixels make 5 blocks
             // across, each holding 4 Y samples, one Cb and one Cr: 5 * 6 = 30 bytes, covering two
             // pixel rows.
             d.Valid(10, 4).Short(kPosBitsPerSample, 8).Short(kPosSamplesPerPixel, 3).Short(kPosPhotometric, 6);
         },
         30},
    };
    for (const Unit &u : units) {
        SCOPED_TRACE(u.name);
        Desc d;
        u.make(d);
        File f(1000);
        ASSERT_EQ(CheckImageDesc(&d.d, FileReader{f.fw.file, 0}), 0);
        EXPECT_EQ(d.d.rowBytes, u.rowBytes);
    }
}

TEST(CheckImageDescTest, RowBytesAndRowsPerStrip) {
    // Row bytes round up to whole bytes: 17 bits give 3, 3 * 4 = 12 bits give 2, and 3 * 6 = 18
    // bits give 3. RowsPerStrip becomes the image length when it is absent, 0 or larger than the
    // length (11 of 10 rows settles to 10); a smaller value such as 4 is kept.
    struct Case {
        uint16_t width, bits, samples, length, rowsPerStrip;  // rowsPerStrip 0xFFFF: absent (default)
        uint16_t rowBytes, settledRows;
    } cases[] = {
        {17, 1, 1, 10, 0xFFFF, 3, 10}, {10, 8, 3, 10, 0, 30, 10}, {3, 4, 1, 10, 4, 2, 4},
        {3, 4, 1, 10, 11, 2, 10},      {3, 6, 1, 7, 7, 3, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        Desc d;
        d.Valid(c.width, c.length).Short(kPosBitsPerSample, c.bits).Short(kPosSamplesPerPixel, c.samples);
        if (c.rowsPerStrip != 0xFFFF) d.Short(kPosRowsPerStrip, c.rowsPerStrip);
        // An empty reader is enough because Valid supplies StripByteCounts, so there is nothing to
        // measure in a file.
        ASSERT_EQ(CheckImageDesc(&d.d, FileReader{}), 0);
        EXPECT_EQ(d.d.rowBytes, c.rowBytes);
        EXPECT_EQ(d.d.RowsPerStrip(), c.settledRows);
    }
}

TEST(CheckImageDescTest, StripCountIsTheLow16BitsOfTheOffsetsCount) {
    Desc d;
    // 65537 is 0x10001, whose low 16 bits are 1. The byte counts still hold a single value, and
    // the description passes all the same.
    d.Valid().Longs(kPosStripOffsets, std::vector<uint32_t>(65537, 8));
    ASSERT_EQ(CheckImageDesc(&d.d, FileReader{}), 0);
    EXPECT_EQ(d.d.stripCount, 1);
}

// A strip runs to the next offset when that is larger: 100 - 8 = 92. When the next offset is equal
// or smaller, the strip gets what is left of the file, but at most 4096: 1000 - 100 = 900, while
// 10000 - 8 = 9992 is cut to 4096. The last strip gets the whole remainder without that cap, so
// the final 8 yields 9992. An offset past the end has no remainder and gets 4096; one exactly at
// the end gets 0.
TEST(CheckImageDescTest, SynthesisedStripByteCounts) {
    struct Case {
        const char *name;
        std::vector<uint32_t> offsets;
        // fileBytes counts the whole file, while offsets are relative to baseOffset. In the
        // wrapped case the data is 2000 - 1000 = 1000 bytes long, so the strip at 100 gets 900.
        uint32_t fileBytes, baseOffset;
        std::vector<uint32_t> counts;
    } cases[] = {
        {"increasing, then back", {8, 100, 50}, 1000, 0, {92, 900, 950}},
        {"one strip", {8}, 1000, 0, {992}},
        {"one strip beyond the end", {5000}, 1000, 0, {4096}},
        {"one strip at the end", {1000}, 1000, 0, {0}},
        {"equal offsets far from the end", {8, 8, 8}, 10000, 0, {4096, 4096, 9992}},
        {"wrapped data ends at the end of the file", {8, 100}, 2000, 1000, {92, 900}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desc d;
        d.Valid().Absent(kPosStripByteCounts).Longs(kPosStripOffsets, c.offsets);
        File f(c.fileBytes);
        f.mem.bytes()[0] = 1;
        // The host's file position survives the measurement.
        ASSERT_EQ(FileSeek(f.mem.host(), 17, 0), 0);
        // Position 17 is neither the start nor the end of the file, so finding it again afterwards
        // shows that it was restored.
        ASSERT_EQ(CheckImageDesc(&d.d, FileReader{f.fw.file, c.baseOffset}), 0);
        EXPECT_EQ(f.mem.position(), 17u);
        const TagRecord &r = d.d.records[kPosStripByteCounts];
        EXPECT_TRUE(r.present);
        EXPECT_EQ(r.tag, 279);
        EXPECT_EQ(r.type, kTypeLong);
        // Holds for the one-strip cases too: a made-up table lives in a block even when its single
        // value would fit inline.
        EXPECT_EQ(r.inHandle, 1u);
        EXPECT_EQ(Values(r), c.counts);
        EXPECT_EQ(d.d.stripCount, c.offsets.size());
    }
}

// An empty StripOffsets gets byte counts made up without a block: a moveable
// block of 0 bytes is a discarded one under kernel32, which cannot be locked.
TEST(CheckImageDescTest, SynthesisWithoutStripsMakesNoBlock) {
    Desc d;
    // The offsets record is present with count 0, which is different from an absent one: it passes
    // instead of giving kNoStripOffsets.
    d.Valid().Absent(kPosStripByteCounts).Longs(kPosStripOffsets, {});
    File f(100);
    ASSERT_EQ(CheckImageDesc(&d.d, FileReader{f.fw.file, 0}), 0);
    EXPECT_EQ(d.d.stripCount, 0);
    EXPECT_TRUE(d.d.records[kPosStripByteCounts].present);
    EXPECT_EQ(d.d.records[kPosStripByteCounts].count, 0u);
    EXPECT_EQ(d.d.records[kPosStripByteCounts].values, nullptr);  // no block of 0 bytes
    // Starts at a value other than 0, so the 0 expected below must have been written by the call.
    // An empty table counts as success, with 0 as its largest value.
    uint32_t max = 77;
    EXPECT_EQ(TagMaxValue(&d.d, kPosStripByteCounts, &max), 0);
    EXPECT_EQ(max, 0u);
}

// Old-style JPEG is refused by name once the dimensions are known, with or
// without StripOffsets (such files often have none), and nothing is made for
// it.
TEST(CheckImageDescTest, OldStyleJpegIsRefusedByName) {
    for (bool strips : {false, true}) {
        SCOPED_TRACE(strips);
        Desc d;
        d.Valid().Absent(kPosStripByteCounts).Short(kPosCompression, 6);
        if (!strips) d.Absent(kPosStripOffsets);
        File f(100);
        // Counted after the description is built, so any difference would come from the check
        // itself.
        const int64_t live = pxmem::LiveBlocks();
        EXPECT_EQ(CheckImageDesc(&d.d, FileReader{f.fw.file, 0}), kOldJpegRefused);
        // The refusal comes before the synthesis, so the missing byte counts stay missing.
        EXPECT_FALSE(d.d.records[kPosStripByteCounts].present);
        EXPECT_EQ(pxmem::LiveBlocks(), live);
    }
    EXPECT_STREQ(StatusMessage(kOldJpegRefused), "old-style JPEG (Compression 6) is not read");
}

// With 65536 strips or more every value of the table is still written, so the
// largest one is read from values that were all written; the image's own last
// strip (stripCount, the low 16 bits of the count) runs to the end of the
// file, as does the table's last value.
TEST(CheckImageDescTest, SynthesisFillsEveryValueOfALargeTable) {
    const uint32_t n = 70000;
    // 70000 & 0xFFFF is 4464, so the image's own last strip is index 4463, in the middle of the
    // table.
    const uint32_t imageStrips = n & 0xFFFF;
    std::vector<uint32_t> offsets(n);
    for (uint32_t i = 0; i < n; ++i) offsets[i] = 8 + 2 * i;
    Desc d;
    d.Valid().Absent(kPosStripByteCounts).Longs(kPosStripOffsets, offsets);
    File f(200000);
    ASSERT_EQ(CheckImageDesc(&d.d, FileReader{f.fw.file, 0}), 0);
    EXPECT_EQ(d.d.stripCount, imageStrips);
    std::vector<uint32_t> counts = Values(d.d.records[kPosStripByteCounts]);
    ASSERT_EQ(counts.size(), n);
    // Offsets rise by 2, so each ordinary count is 2. The two exceptions run to the end of the
    // file: index 4463 starts at 8934 and gets 191066, and index 69999 starts at 140006 and gets
    // 59994. The first of these is the largest value in the table.
    std::vector<uint32_t> want(n, 2);
    want[imageStrips - 1] = 200000 - offsets[imageStrips - 1];
    want[n - 1] = 200000 - offsets[n - 1];
    EXPECT_EQ(counts, want);
    uint32_t max = 0;
    ASSERT_EQ(TagMaxValue(&d.d, kPosStripByteCounts, &max), 0);
    EXPECT_EQ(max, want[imageStrips - 1]);
}

TEST(CheckImageDescTest, SynthesisBlockThatCannotBeHadRefusesTheDescription) {
    for (bool lock : {false, true}) {
        // The synthesis takes two locks, and either may fail. Failing the second shows that the
        // first is released on the way out.
        for (uint32_t n : {1u, 2u}) {
            SCOPED_TRACE(lock ? "lock" : "alloc");
            if (!lock && n == 2) continue;  // the synthesis allocates once
            // Taken before the inner scope, whose end destroys the description. The comparison
            // after it therefore covers both the offsets block made by the test and anything the
            // failed synthesis allocated.
            int64_t live = pxmem::LiveBlocks();
            {
                Desc d;
                d.Valid().Absent(kPosStripByteCounts).Longs(kPosStripOffsets, {8, 100, 50});
                File f(1000);
                // Must follow Longs, which allocates and locks a block of its own; the failure
                // number then counts from the start of the check.
                pxmem::ResetCounters();
                if (lock) pxmem::FailLockAt(n);
                else pxmem::FailAllocAt(n);
                EXPECT_EQ(CheckImageDesc(&d.d, FileReader{f.fw.file, 0}), kNoMemory);
                // Disarms the failure before the record is inspected, so the error from
                // TagMaxValue below comes from the absent table and not from a forced lock
                // failure.
                pxmem::ResetCounters();
                EXPECT_FALSE(d.d.records[kPosStripByteCounts].present);
                EXPECT_EQ(d.d.records[kPosStripByteCounts].values, nullptr);
                EXPECT_EQ(pxmem::HeldLocks(), 0);
                uint32_t max = 0;
                EXPECT_NE(TagMaxValue(&d.d, kPosStripByteCounts, &max), 0);
            }
            EXPECT_EQ(pxmem::LiveBlocks(), live);
        }
    }
}

// Loaded from a wrapper file: the last strip ends where the TIFF data ends.
TEST(CheckImageDescTest, SynthesisInAWrapperFileThroughTheLoad) {
    pxtest::TiffBuilder b;
    uint32_t strip = b.Append(std::vector<uint8_t>(50, 0xAA));
    pxtest::TiffBuilder::Dir dir = b.NewDir();
    // Width, length and StripOffsets only. Tag 279 is left out, so the byte counts found after the
    // load must have been made up.
    dir.Short(256, {8}).Short(257, {50}).Long(273, {strip});
    uint32_t at = b.AddDirectory(dir);
    std::vector<uint8_t> tiff = b.bytes();
    std::vector<uint8_t> wrapped = pxtest::WrapTiff(tiff, 1000);

    pxhost::MemoryFile mem(wrapped);
    auto sb = std::make_unique<StreamBlock>();
    FileWrapper fw{mem.host(), nullptr};
    sb->file = &fw;
    // Offsets in the directory, and the directory position itself, are relative to the TIFF data,
    // which begins 1000 bytes into the wrapper.
    sb->baseOffset = 1000;
    sb->byteOrder = kOrderII;
    ASSERT_EQ(LoadDirectory(sb->Reader(), at, sb->byteOrder, &sb->desc, &sb->nextIfd), 0);
    // The expected count is the distance from the strip to the end of the TIFF data; the 1000
    // bytes in front must not be added to it.
    EXPECT_EQ(Values(sb->desc.records[kPosStripByteCounts]), std::vector<uint32_t>{uint32_t(tiff.size()) - strip});
    // This description belongs to the stream block and not to a Desc, so the test releases it by
    // hand.
    ReleaseImageDesc(&sb->desc);
}

TEST(TagValueAtTest, Cases) {
    {
        Desc d;  // no StripOffsets: the index itself, whatever the position
        EXPECT_EQ(TagValueAt(&d.d, kPosStripOffsets, 5), 5u);
        EXPECT_EQ(TagValueAt(&d.d, kPosStripByteCounts, 7), 7u);
    }
    Desc d;
    d.Longs(kPosStripOffsets, {10, 20, 30}).Long(kPosStripByteCounts, 99);
    EXPECT_EQ(TagValueAt(&d.d, kPosStripOffsets, 0), 10u);
    EXPECT_EQ(TagValueAt(&d.d, kPosStripOffsets, 2), 30u);
    // An index past the values gives 0, and so does a failed lock below. A caller can't tell
    // either from a stored 0.
    EXPECT_EQ(TagValueAt(&d.d, kPosStripOffsets, 3), 0u);  // past the values
    EXPECT_EQ(TagValueAt(&d.d, kPosStripByteCounts, 0), 99u);
    EXPECT_EQ(TagValueAt(&d.d, kPosStripByteCounts, 1), 0u);
    pxmem::ResetCounters();
    pxmem::FailLockAt(1);
    EXPECT_EQ(TagValueAt(&d.d, kPosStripOffsets, 1), 0u);
    pxmem::ResetCounters();
    EXPECT_EQ(pxmem::HeldLocks(), 0);
}

TEST(TagMaxValueTest, Cases) {
    Desc d;
    d.Longs(kPosStripByteCounts, {5, 9, 3}).Short(kPosRowsPerStrip, 4).Long(kPosStripOffsets, 0xFFFFFFF0u);
    uint32_t max = 0;
    EXPECT_EQ(TagMaxValue(&d.d, kPosStripByteCounts, &max), 0);
    EXPECT_EQ(max, 9u);
    // As a signed number 0xFFFFFFF0 would be -16 and would lose against a starting maximum of 0.
    EXPECT_EQ(TagMaxValue(&d.d, kPosStripOffsets, &max), 0);  // unsigned comparison, single value
    EXPECT_EQ(max, 0xFFFFFFF0u);

    // A recognisable value that all three failures below, and the lock failure after them, must
    // leave alone.
    max = 1234;
    EXPECT_EQ(TagMaxValue(&d.d, kPosRowsPerStrip, &max), kCannotConvert);  // SHORT record
    EXPECT_EQ(TagMaxValue(&d.d, kPosT4Options, &max), kCannotConvert);     // absent, type 0
    // The type is judged before presence. An absent record of type 0 gives kCannotConvert, and the
    // same record gives kNoStripTable once its type is LONG.
    d.d.records[kPosT4Options].type = kTypeLong;                          // LONG but not present
    EXPECT_EQ(TagMaxValue(&d.d, kPosT4Options, &max), kNoStripTable);
    EXPECT_EQ(max, 1234u);  // untouched on failure

    pxmem::ResetCounters();
    pxmem::FailLockAt(1);
    // Unlike TagValueAt, which returns 0 when the lock fails, this call reports the failure as a
    // status, so it can be told from a table whose largest value is 0.
    EXPECT_EQ(TagMaxValue(&d.d, kPosStripByteCounts, &max), kNoLock);
    pxmem::ResetCounters();
    EXPECT_EQ(max, 1234u);
}

}  // namespace
