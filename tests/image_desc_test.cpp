// The empty description, the tag table, and the release of what a
// description owns.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "decode/lzw.h"
#include "platform/memory_testing.h"
#include "tiff/file_access.h"
#include "tiff/image_desc.h"

using namespace pxtiff;

namespace {

// Takes image descriptions from reset to release: the values a reset gives, the tag table whose
// positions index the records, and the freeing of every block a description holds. Each test that
// makes a description calls ResetImageDesc before anything else, because the struct starts as
// stack garbage and a release works on the handles found in it. Leaks are judged against a
// pxmem::LiveBlocks() count taken at the start of the test, so blocks already alive elsewhere do
// not disturb the result.
TEST(ImageDescTest, ResetGivesTheDefaults) {
    ImageDesc d;
    // Stack memory may happen to be zero and hide a field that the reset forgets; after this fill
    // such a 16-bit field reads 0xA5A5.
    std::memset(&d, 0xA5, sizeof d);
    ResetImageDesc(&d);
    EXPECT_EQ(d.byteOrder, kOrderII);
    EXPECT_EQ(d.Compression(), 1);
    EXPECT_EQ(d.BitsPerSample(), 1);
    EXPECT_EQ(d.SamplesPerPixel(), 1);
    EXPECT_EQ(d.Photometric(), 0);
    EXPECT_EQ(d.RowsPerStrip(), 65535);
    EXPECT_EQ(d.Predictor(), 1);
    // A default value does not mark its tag as present: Compression() gives 1 above while its
    // record still has present 0 and count 0.
    for (const TagRecord &r : d.records) {
        EXPECT_EQ(r.present, 0u);
        EXPECT_EQ(r.inHandle, 0u);
        EXPECT_EQ(r.type, 0);
        EXPECT_EQ(r.count, 0u);
        EXPECT_EQ(r.values, nullptr);
    }
    EXPECT_EQ(d.ImageWidth(), 0);
    EXPECT_EQ(d.records[kPosT4Options].LongValue(), 0u);
    EXPECT_EQ(d.rowBytes, 0);
    EXPECT_EQ(d.stripCount, 0);
    EXPECT_EQ(d.rowBuf, nullptr);
    EXPECT_EQ(d.lzwState, nullptr);
    EXPECT_EQ(d.decoderState, nullptr);
}

// The rows stand in TagPosition order, which is not tag order: SubIFDs (330) comes before ColorMap
// (320), and T4Options (292) after both. A new tag needs its row at the matching place here.
TEST(ImageDescTest, TagTable) {
    struct Row {
        TagPosition position;
        uint16_t tag, type;
    } expected[] = {
        {kPosNewSubfileType, 254, kTypeLong},   {kPosImageWidth, 256, kTypeShort},
        {kPosImageLength, 257, kTypeShort},     {kPosBitsPerSample, 258, kTypeShort},
        {kPosCompression, 259, kTypeShort},     {kPosPhotometric, 262, kTypeShort},
        {kPosFillOrder, 266, kTypeShort},       {kPosStripOffsets, 273, kTypeLong},
        {kPosSamplesPerPixel, 277, kTypeShort}, {kPosRowsPerStrip, 278, kTypeShort},
        {kPosStripByteCounts, 279, kTypeLong},  {kPosPlanarConfiguration, 284, kTypeShort},
        {kPosGrayResponseUnit, 290, kTypeShort}, {kPosGrayResponseCurve, 291, kTypeShort},
        {kPosResolutionUnit, 296, kTypeShort},  {kPosPredictor, 317, kTypeShort},
        {kPosSubIFDs, 330, kTypeLong},          {kPosColorMap, 320, kTypeShort},
        {kPosT4Options, 292, kTypeLong},        {kPosJPEGProc, 512, kTypeShort},
        {kPosJPEGInterchangeFormat, 513, kTypeLong}, {kPosJPEGInterchangeFormatLength, 514, kTypeLong},
        {kPosJPEGRestartInterval, 515, kTypeShort}, {kPosJPEGQTables, 519, kTypeLong},
        {kPosJPEGDCTables, 520, kTypeLong},     {kPosJPEGACTables, 521, kTypeLong},
        {kPosYCbCrCoefficients, 529, kTypeRational}, {kPosYCbCrSubSampling, 530, kTypeShort},
        {kPosYCbCrPositioning, 531, kTypeShort}, {kPosReferenceBlackWhite, 532, kTypeRational},
        {kPosExtraSamples, 338, kTypeShort},    {kPosSampleFormat, 339, kTypeShort},
        {kPosInkSet, 332, kTypeShort},          {kPosXResolution, 282, kTypeRational},
        {kPosYResolution, 283, kTypeRational},  {kPosWhitePoint, 318, kTypeRational},
        {kPosTileWidth, 322, kTypeLong},        {kPosTileLength, 323, kTypeLong},
        {kPosTileOffsets, 324, kTypeLong},      {kPosTileByteCounts, 325, kTypeLong},
        {kPosJPEGTables, 347, kTypeUndefined},
    };
    // Also keeps the loop below inside expected, which it indexes up to kTagCount - 1.
    static_assert(sizeof expected / sizeof expected[0] == kTagCount);
    std::set<std::string> names;
    for (int i = 0; i < kTagCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kTagTable[i].position, i);
        EXPECT_EQ(kTagTable[i].position, expected[i].position);
        EXPECT_EQ(kTagTable[i].tag, expected[i].tag);
        EXPECT_EQ(kTagTable[i].wantedType, expected[i].type);
        // Fatal, because the insert below builds a std::string from the pointer, which must not be
        // null.
        ASSERT_NE(kTagTable[i].name, nullptr);
        names.insert(kTagTable[i].name);
        // Compares addresses, so a tag number used by two rows fails: both lookups would return
        // the same row.
        EXPECT_EQ(FindTagRow(expected[i].tag), &kTagTable[i]);
    }
    // The set drops duplicates, so the sizes agree only if no two rows share a name.
    EXPECT_EQ(names.size(), static_cast<size_t>(kTagCount));
    EXPECT_STREQ(kTagTable[kPosPhotometric].name, "PhotometricInterpretation");
    // Both ends of the 16-bit range and gaps between table tags, such as 319 between 318 and 320.
    for (uint16_t dropped : {0, 255, 305, 319, 334, 65535}) EXPECT_EQ(FindTagRow(dropped), nullptr) << dropped;
}

TEST(ImageDescTest, ReleasingAnEmptyDescriptionTwiceChangesNothing) {
    ImageDesc d, copy;
    ResetImageDesc(&d);
    // Copied as raw bytes, padding included, so that the memcmp below compares like with like and
    // notices a change in any field.
    std::memcpy(&copy, &d, sizeof d);
    int64_t live = pxmem::LiveBlocks();
    ReleaseImageDesc(&d);
    ReleaseImageDesc(&d);
    EXPECT_EQ(std::memcmp(&copy, &d, sizeof d), 0);
    EXPECT_EQ(pxmem::LiveBlocks(), live);
}

TEST(ImageDescTest, ReleaseFreesEveryBlockAndKeepsSingleValues) {
    int64_t live = pxmem::LiveBlocks();
    ImageDesc d;
    ResetImageDesc(&d);
    // 16 bytes hold the 8 two-byte values that each record below claims.
    auto block = [] { return GlobalAlloc(GMEM_MOVEABLE, 16); };
    for (TagPosition p : {kPosBitsPerSample, kPosStripOffsets, kPosColorMap}) {
        TagRecord &r = d.records[p];
        r.present = 1;
        r.inHandle = 1;
        r.type = kTypeShort;
        r.count = 8;
        r.values = block();
    }
    // inHandle stays 0 from the reset: the single value sits in the record itself, so there is no
    // block to free.
    d.records[kPosImageWidth].present = 1;
    d.records[kPosImageWidth].type = kTypeShort;
    d.records[kPosImageWidth].count = 1;
    d.records[kPosImageWidth].SetShortValue(640);
    for (HGLOBAL *h : {&d.rowBuf, &d.stripBuf, &d.refRow, &d.rawStrip, &d.bounceBuf, &d.auxBuf, &d.predBuf,
                       &d.decoderState, &d.lzwState})
        *h = block();
    // Three record blocks and nine buffers. A failed allocation would leave a null handle and make
    // the checks after the release prove too little, so the count must be right first.
    ASSERT_EQ(pxmem::LiveBlocks() - live, 12);

    ReleaseImageDesc(&d);
    EXPECT_EQ(pxmem::LiveBlocks(), live);
    // The handles must be cleared as well as freed, or the second release below would free them
    // again.
    for (HGLOBAL h : {d.rowBuf, d.stripBuf, d.refRow, d.rawStrip, d.bounceBuf, d.auxBuf, d.predBuf, d.decoderState,
                      d.lzwState})
        EXPECT_EQ(h, nullptr);
    for (TagPosition p : {kPosBitsPerSample, kPosStripOffsets, kPosColorMap}) {
        EXPECT_EQ(d.records[p].present, 0u);
        EXPECT_EQ(d.records[p].inHandle, 0u);
        EXPECT_EQ(d.records[p].values, nullptr);
    }
    EXPECT_EQ(d.records[kPosImageWidth].present, 1u);
    EXPECT_EQ(d.ImageWidth(), 640);

    ReleaseImageDesc(&d);  // a second release frees nothing more
    EXPECT_EQ(pxmem::LiveBlocks(), live);
}

// Here LzwOpen allocates the state, so the block count also covers anything it takes besides the
// handle in lzwState.
TEST(ImageDescTest, ReleaseEmptiesTheLzwState) {
    int64_t live = pxmem::LiveBlocks();
    ImageDesc d;
    ResetImageDesc(&d);
    d.records[kPosCompression].SetShortValue(5);
    ASSERT_EQ(LzwOpen(&d, 4096), 0);
    // Without a state the release would have nothing to free and the test would pass idly.
    ASSERT_NE(d.lzwState, nullptr);
    ReleaseImageDesc(&d);
    EXPECT_EQ(d.lzwState, nullptr);
    EXPECT_EQ(pxmem::LiveBlocks(), live);
}

}  // namespace
