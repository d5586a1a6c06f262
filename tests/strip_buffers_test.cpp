// Strip buffers and the row fetch: buffer sizes and the release rules when an
// allocation fails, where rows are read from, FillOrder, the dispatch on
// Compression, requests to the host, and strips the tables do not have.
#include "decode/strip_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "interface/rows_unread.h"
#include "support/coders.h"
#include "support/image_spec.h"
#include "support/stream_fixture.h"
#include "tiff/check_image_desc.h"
#include "tiff/load_directory.h"
#include "tiff/status.h"
#if defined(PXTIFF_HAVE_LIBTIFF)
#include "support/differential.h"
#endif

namespace pxtest {
namespace {

// A Compression no build has a decoder for (JPEG 2000).
constexpr uint16_t kNoDecoder = 34712;

using pxtiff::FetchRow;
using pxtiff::ImageDesc;
using pxtiff::PrepareStripBuffers;

// Opens the stream and loads its first directory, without preparing it.
void Load(TestStream &s) {
    ASSERT_EQ(s.Open(), 0);
    StreamBlock *sb = s.sb();
    ASSERT_EQ(pxtiff::LoadDirectory(sb->Reader(), sb->firstIfd, sb->byteOrder, &s.desc(), &sb->nextIfd), 0);
}

void LoadAndPrepare(TestStream &s) {
    Load(s);
    ASSERT_EQ(PrepareStripBuffers(s.sb(), &s.desc()), 0);
}

std::vector<uint8_t> Fetch(TestStream &s, uint16_t row, uint16_t *status = nullptr) {
    std::vector<uint8_t> out(s.desc().rowBytes, 0xEE);
    uint16_t st = FetchRow(s.sb(), &s.desc(), row, s.desc().rowBytes, out.data());
    if (status) *status = st;
    EXPECT_EQ(pxmem::HeldLocks(), 0);
    return out;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t> &v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

// ---------------------------------------------------------------- sizes

struct SizeCase {
    const char *name;
    ImageSpec image;
    uint32_t stripBufBytes;  // 0: no stripBuf
    uint32_t rawStripSize;   // 0: no rawStrip
    bool refRow, bounceBuf, predictorBuffers;
};

ImageSpec Compressed(uint16_t compression, std::vector<std::vector<uint8_t>> strips, uint16_t rps = 0) {
    ImageSpec s;
    s.width = 10;
    s.height = 8;
    s.compression = compression;
    s.rowsPerStrip = rps;
    s.strips = std::move(strips);
    return s;
}

std::vector<SizeCase> SizeCases() {
    std::vector<SizeCase> cases;
    {
        ImageSpec s;  // uncompressed: the row buffer only
        s.strips = {std::vector<uint8_t>(32, 1)};
        cases.push_back({"Uncompressed", s, 0, 0, false, false, false});
    }
    cases.push_back({"PackBitsWholeStrips", Compressed(32773, {std::vector<uint8_t>(50), std::vector<uint8_t>(70)}, 4),
                     4 * 10 + 128, 70 + 16, false, false, false});
    cases.push_back({"CompressionWithoutDecoderHasBuffers", Compressed(kNoDecoder, {std::vector<uint8_t>(9)}, 3),
                     3 * 10 + 128, 9 + 16, false, false, false});
    {
        ImageSpec s = Compressed(5, {std::vector<uint8_t>(40)}, 8);
        s.predictor = 2;
        cases.push_back({"LzwWithPredictor", s, 8 * 10 + 128, 40 + 16, false, false, true});
    }
    {
        ImageSpec s = Compressed(3, {std::vector<uint8_t>(30)});
        s.width = 20;  // 1-bit rows of 3 bytes
        s.bitsPerSample = 1;
        cases.push_back({"FaxOneDimensionalRowOnly", s, 3 + 128, 30 + 16, false, false, false});
        s.t4Options = 1;
        cases.push_back({"FaxTwoDimensionalHasReferenceRow", s, 3 + 128, 30 + 16, true, false, false});
        s.t4Options = 4;  // byte alignment only: still one-dimensional
        cases.push_back({"FaxT4OptionsWithoutBitZero", s, 3 + 128, 30 + 16, false, false, false});
        s.t4Options.reset();
        s.compression = 4;
        cases.push_back({"FaxT6HasReferenceRow", s, 3 + 128, 30 + 16, true, false, false});
    }
    // 65520 + 16 reaches 65536: the bounce buffer exists, though every strip
    // fits one request.
    cases.push_back({"BounceBufferAt65520", Compressed(32773, {std::vector<uint8_t>(65520)}), 8 * 10 + 128,
                     65520 + 16, false, true, false});
    cases.push_back({"NoBounceBufferAt65519", Compressed(32773, {std::vector<uint8_t>(65519)}), 8 * 10 + 128,
                     65519 + 16, false, false, false});
    {
        // A byte count near 4 GB neither wraps M + 16 into a small buffer nor
        // allocates 4 GB: no strip holds more than the file has.
        ImageSpec s = Compressed(32773, {std::vector<uint8_t>(20)});
        s.byteCounts = std::vector<uint32_t>{0xFFFFFFF8u};
        std::vector<uint8_t> bytes = BuildImage(s);
        cases.push_back({"HugeByteCountSizedByTheFile", s, 8 * 10 + 128, static_cast<uint32_t>(bytes.size()) + 16,
                         false, true, false});
    }
    return cases;
}

class PrepareSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PrepareSizes, AllocatesWhatTheCompressionNeeds) {
    const SizeCase &c = GetParam();
    TestStream s(BuildImage(c.image));
    LoadAndPrepare(s);
    const ImageDesc &d = s.desc();
    EXPECT_NE(d.rowBuf, nullptr);
    EXPECT_EQ(d.stripBuf != nullptr, c.stripBufBytes != 0);
    EXPECT_EQ(d.stripBufBytes, c.stripBufBytes);
    EXPECT_EQ(d.rawStrip != nullptr, c.rawStripSize != 0);
    EXPECT_EQ(d.rawStripSize, c.rawStripSize);
    EXPECT_EQ(d.refRow != nullptr, c.refRow);
    EXPECT_EQ(d.bounceBuf != nullptr, c.bounceBuf);
    EXPECT_EQ(d.auxBuf != nullptr, c.predictorBuffers);
    EXPECT_EQ(d.predBuf != nullptr, c.predictorBuffers);
    EXPECT_EQ(d.curStrip, c.stripBufBytes ? -1 : 0);
    EXPECT_EQ(pxmem::HeldLocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrepareSizes, ::testing::ValuesIn(SizeCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PrepareStripBuffers, RefusesBuffersAboveTheLimit) {
    // 60000-byte rows, 5000 rows a strip: 300 MB for the decoded strip.
    ImageSpec s = Compressed(32773, {std::vector<uint8_t>(16)}, 5000);
    s.width = 60000;
    s.height = 5000;
    TestStream t(BuildImage(s));
    Load(t);
    EXPECT_EQ(PrepareStripBuffers(t.sb(), &t.desc()), pxtiff::kNoMemory);
    EXPECT_EQ(t.desc().rowBuf, nullptr);
    EXPECT_EQ(t.desc().stripBuf, nullptr);
    EXPECT_GT(5000ull * 60000 + 128, pxtiff::kMaxBufferBytes);
}

TEST(PrepareStripBuffers, BuffersStartAsZeros) {
    ImageSpec s = Compressed(kNoDecoder, {std::vector<uint8_t>(40, 0x55)}, 8);
    s.predictor = 2;
    TestStream t(BuildImage(s));
    LoadAndPrepare(t);
    ImageDesc &d = t.desc();
    struct {
        HGLOBAL h;
        uint32_t bytes;
    } blocks[] = {{d.rowBuf, d.rowBytes}, {d.stripBuf, d.stripBufBytes}, {d.rawStrip, d.rawStripSize},
                  {d.auxBuf, 10 + 12}, {d.predBuf, 10u + 12}};
    for (const auto &b : blocks) {
        const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(b.h));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(std::all_of(p, p + b.bytes, [](uint8_t v) { return v == 0; }));
        GlobalUnlock(b.h);
    }
}

// ---------------------------------------------------------------- failures

struct Held {
    bool rowBuf, stripBuf, refRow, rawStrip, bounceBuf, auxBuf, predBuf;
    bool operator==(const Held &) const = default;
};
Held HeldBy(const ImageDesc &d) {
    return {d.rowBuf != nullptr,   d.stripBuf != nullptr,  d.refRow != nullptr, d.rawStrip != nullptr,
            d.bounceBuf != nullptr, d.auxBuf != nullptr, d.predBuf != nullptr};
}
std::string Show(const Held &h) {
    std::string out;
    const std::pair<bool, const char *> names[] = {{h.rowBuf, "rowBuf "},     {h.stripBuf, "stripBuf "},
                                                   {h.refRow, "refRow "},     {h.rawStrip, "rawStrip "},
                                                   {h.bounceBuf, "bounceBuf "}, {h.auxBuf, "auxBuf "},
                                                   {h.predBuf, "predBuf "}};
    for (const auto &[on, name] : names)
        if (on) out += name;
    return out.empty() ? "nothing" : out;
}

// A T.6 image with 8-bit samples and Predictor 2 needs every buffer, and a
// claimed strip of 70000 bytes a bounce buffer.
ImageSpec EveryBuffer() {
    ImageSpec s = Compressed(4, {std::vector<uint8_t>(64), std::vector<uint8_t>(64)}, 4);
    s.predictor = 2;
    s.byteCounts = std::vector<uint32_t>{64, 70000};
    return s;
}

TEST(PrepareStripBuffers, EachFailedAllocationReleasesWhatTheTableSays) {
    struct Step {
        const char *what;
        Held stays;
    };
    // Allocation order: rowBuf, stripBuf, refRow, rawStrip, bounceBuf, auxBuf,
    // predBuf, then the fax lookups.
    const Step steps[] = {
        {"rowBuf", {}},
        {"stripBuf", {}},
        {"refRow", {}},
        {"rawStrip", {.refRow = true}},
        {"bounceBuf", {.refRow = true, .rawStrip = true}},
        {"auxBuf", {.refRow = true, .bounceBuf = true}},
        {"predBuf", {.refRow = true, .bounceBuf = true}},
        {"fax lookup", {.refRow = true, .bounceBuf = true}},
    };
    TestStream t(BuildImage(EveryBuffer()));
    ASSERT_EQ(t.Open(), 0);
    const int64_t blocksOpen = pxmem::LiveBlocks();
    for (uint32_t k = 1; k <= std::size(steps); ++k) {
        SCOPED_TRACE(steps[k - 1].what);
        StreamBlock *sb = t.sb();
        ASSERT_EQ(pxtiff::LoadDirectory(sb->Reader(), sb->firstIfd, sb->byteOrder, &t.desc(), &sb->nextIfd), 0);
        pxmem::ResetCounters();
        pxmem::FailAllocAt(k);
        uint16_t status = PrepareStripBuffers(sb, &t.desc());
        pxmem::ResetCounters();
        EXPECT_EQ(status, pxtiff::kNoMemory);
        EXPECT_EQ(HeldBy(t.desc()), steps[k - 1].stays) << Show(HeldBy(t.desc()));
        EXPECT_EQ(pxmem::HeldLocks(), 0);
        pxtiff::ReleaseImageDesc(&t.desc());
        EXPECT_EQ(pxmem::LiveBlocks(), blocksOpen);
    }
    // With no failure, everything is there.
    StreamBlock *sb = t.sb();
    ASSERT_EQ(pxtiff::LoadDirectory(sb->Reader(), sb->firstIfd, sb->byteOrder, &t.desc(), &sb->nextIfd), 0);
    ASSERT_EQ(PrepareStripBuffers(sb, &t.desc()), 0);
    EXPECT_EQ(HeldBy(t.desc()), (Held{true, true, true, true, true, true, true}));
}

TEST(PrepareStripBuffers, FailedByteCountScanReleasesStripAndRowBuffers) {
    // The zero fill locks rowBuf, stripBuf and refRow; the fourth lock is
    // the scan of StripByteCounts.
    TestStream t(BuildImage(EveryBuffer()));
    Load(t);
    pxmem::ResetCounters();
    pxmem::FailLockAt(4);
    uint16_t status = PrepareStripBuffers(t.sb(), &t.desc());
    pxmem::ResetCounters();
    EXPECT_NE(status, 0);
    EXPECT_NE(status, pxtiff::kNoMemory);
    EXPECT_EQ(HeldBy(t.desc()), (Held{.refRow = true})) << Show(HeldBy(t.desc()));
}

// ---------------------------------------------------------------- FetchRow

TEST(FetchRow, UncompressedRowsComeFromTheirStrip) {
    // RowsPerStrip 10: row 25 is StripOffsets[2] + 5 x rowBytes.
    const uint32_t rowBytes = 6;
    std::vector<uint8_t> rows = PatternRows(30, rowBytes);
    ImageSpec s;
    s.width = rowBytes;
    s.height = 30;
    s.rowsPerStrip = 10;
    s.strips = SplitStrips(rows, rowBytes, 10);
    TestStream t(BuildImage(s));
    LoadAndPrepare(t);
    for (uint16_t row : {25, 0, 9, 10, 29, 25}) {
        SCOPED_TRACE(row);
        uint16_t status = 1;
        EXPECT_EQ(Fetch(t, row, &status), Slice(rows, row * rowBytes, rowBytes));
        EXPECT_EQ(status, 0);
    }
}

TEST(FetchRow, UncompressedRowPastTheEndOfTheFile) {
    // Only strip 0 lies in the file: the row past the end is zeros, not the
    // row before it, and is counted as a row the file could not supply.
    std::vector<uint8_t> row0 = {1, 2, 3, 4};
    ImageSpec s;
    s.width = 4;
    s.height = 2;
    s.rowsPerStrip = 1;
    s.strips = {row0, row0};
    s.offsets = std::vector<uint32_t>{8, 0x00F00000u};
    TestStream t(BuildImage(s));
    ASSERT_EQ(t.Open(), 0);
    t.host->Section();
    EXPECT_EQ(t.host->Read(), 0);
    auto rows = t.Only(pxhost::Event::kRow);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row, row0);
    EXPECT_EQ(rows[1].row, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(pxtiff::RowsUnread(t.sb()), 1u);
    // The count is the section's: a new section starts it again.
    t.host->SetData(t.host->GetData());
    t.host->Section();
    EXPECT_EQ(pxtiff::RowsUnread(t.sb()), 0u);
}

// The image with its strips after its directory, so that cutting the file
// short cuts the strips.
std::vector<uint8_t> StripsLast(ImageSpec s) {
    const std::vector<std::vector<uint8_t>> strips = std::move(s.strips);
    s.strips.clear();
    std::vector<uint32_t> sizes;
    for (const auto &strip : strips) sizes.push_back(static_cast<uint32_t>(strip.size()));
    s.byteCounts = sizes;
    s.offsets = std::vector<uint32_t>(strips.size(), 0);
    TiffBuilder probe(s.bigEndian);
    AddImage(probe, s);
    uint32_t at = static_cast<uint32_t>(probe.bytes().size());
    std::vector<uint32_t> offsets;
    for (uint32_t size : sizes) {
        offsets.push_back(at);
        at += size;
    }
    s.offsets = offsets;
    TiffBuilder b(s.bigEndian);
    AddImage(b, s);
    for (const auto &strip : strips) b.Append(strip, false);
    return b.bytes();
}

// A file cut short inside its last strip: the rows the file supplies come out
// as they are, the rest as zeros (never as another row), the read succeeds,
// and every row that was not supplied whole is counted.
TEST(FetchRow, RowsOfAFileCutShortAreZerosAndCounted) {
    struct Case {
        const char *name;
        uint16_t compression, width, height, rowsPerStrip;
        double keep;  // the part of the last strip left in the file
    } cases[] = {
        {"Uncompressed", 1, 16, 8, 4, 0.4},
        {"PackBits", 32773, 16, 8, 4, 0.5},
        {"Lzw", 5, 16, 8, 4, 0.5},
        {"PackBitsReadInPieces", 32773, 20000, 8, 4, 0.6},
        {"LzwNothingLost", 5, 16, 8, 4, 1.0},
    };
    auto check = [](const Case &c) {
        // No byte of the pattern is 0, so zeros always mark what was not supplied.
        std::vector<uint8_t> all = PatternRows(c.height, c.width, 1);
        for (uint8_t &v : all) v = v == 0 ? 1 : v;
        ImageSpec s;
        s.width = c.width;
        s.height = c.height;
        s.rowsPerStrip = c.rowsPerStrip;
        s.compression = c.compression;
        for (const auto &strip : SplitStrips(all, c.width, c.rowsPerStrip)) {
            if (c.compression == 1) s.strips.push_back(strip);
            else if (c.compression == 5) s.strips.push_back(LzwEncode(strip));
            else s.strips.push_back(PackBitsRows(strip, c.width));
        }
        const size_t lastBytes = s.strips.back().size();
        std::vector<uint8_t> bytes = StripsLast(s);
        bytes.resize(bytes.size() - lastBytes + static_cast<size_t>(lastBytes * c.keep));

        TestStream t(bytes);
        ASSERT_EQ(t.Open(), 0);
        t.host->Section();
        ASSERT_EQ(t.host->Read(), 0);
        auto rows = t.Only(pxhost::Event::kRow);
        ASSERT_EQ(rows.size(), c.height);
        std::vector<uint8_t> shown;
        for (const auto &r : rows) shown.insert(shown.end(), r.row.begin(), r.row.end());
        // What was supplied, then zeros.
        size_t same = 0;
        while (same < shown.size() && shown[same] == all[same]) ++same;
        EXPECT_GE(same, size_t{c.width} * c.rowsPerStrip) << "the whole first strip";
        for (size_t i = same; i < shown.size(); ++i) ASSERT_EQ(shown[i], 0) << "byte " << i;
        const uint32_t notWhole = c.height - static_cast<uint32_t>(same / c.width);
        EXPECT_EQ(pxtiff::RowsUnread(t.sb()), notWhole);
        if (c.keep < 1.0) EXPECT_GT(notWhole, 0u);
        else EXPECT_EQ(notWhole, 0u);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

ImageSpec PackBitsImage(uint16_t width, uint16_t height, uint16_t rps, const std::vector<uint8_t> &rows) {
    ImageSpec s;
    s.width = width;
    s.height = height;
    s.rowsPerStrip = rps;
    s.compression = 32773;
    for (const auto &strip : SplitStrips(rows, width, rps)) s.strips.push_back(PackBitsRows(strip, width));
    return s;
}

TEST(FetchRow, FailedStripReadKeepsTheStripHeld) {
    std::vector<uint8_t> rows = PatternRows(4, 5);
    TestStream t(BuildImage(PackBitsImage(5, 4, 2, rows)));
    LoadAndPrepare(t);
    EXPECT_EQ(Fetch(t, 1), Slice(rows, 5, 5));
    EXPECT_EQ(t.desc().curStrip, 0);

    t.file->faults.failReadAt = t.file->readCalls + 1;
    uint16_t status = 0;
    Fetch(t, 2, &status);
    EXPECT_EQ(static_cast<int16_t>(status), pxtiff::kFileAccess);
    EXPECT_EQ(t.desc().curStrip, 0);
    EXPECT_EQ(Fetch(t, 0), Slice(rows, 0, 5));  // strip 0 still serves its rows

    EXPECT_EQ(Fetch(t, 2, &status), Slice(rows, 10, 5));  // and the next try reads strip 1
    EXPECT_EQ(status, 0);
    EXPECT_EQ(t.desc().curStrip, 1);
}

TEST(FetchRow, CompressionWithoutDecoderReadsTheStripAndFails) {
    TestStream t(BuildImage(Compressed(kNoDecoder, {std::vector<uint8_t>(20, 7)}, 3)));
    LoadAndPrepare(t);
    for (int call = 0; call < 2; ++call) {
        uint32_t reads = t.file->readCalls;
        uint16_t status = 0;
        Fetch(t, 0, &status);
        EXPECT_EQ(status, pxtiff::kCannotConvert);
        EXPECT_GT(t.file->readCalls, reads);
        EXPECT_EQ(t.desc().curStrip, -1);
    }
}

TEST(ReverseBits, ReversesEveryByte) {
    std::vector<uint8_t> b = {0x01, 0x12, 0x37, 0xA5, 0x00, 0xFF, 0x80, 0xF0};
    EXPECT_EQ(pxtiff::ReverseBits(b.data(), static_cast<uint32_t>(b.size())), 0);
    EXPECT_EQ(b, (std::vector<uint8_t>{0x80, 0x48, 0xEC, 0xA5, 0x00, 0xFF, 0x01, 0x0F}));
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    pxtiff::ReverseBits(all.data(), 256);
    for (int i = 0; i < 256; ++i)
        for (int bit = 0; bit < 8; ++bit) ASSERT_EQ((all[i] >> (7 - bit)) & 1, (i >> bit) & 1) << i;
    uint8_t untouched = 0x01;
    pxtiff::ReverseBits(&untouched, 0);
    EXPECT_EQ(untouched, 0x01);
}

std::vector<uint8_t> Reversed(std::vector<uint8_t> v) {
    pxtiff::ReverseBits(v.data(), static_cast<uint32_t>(v.size()));
    return v;
}

TEST(FetchRow, FillOrderTwoReversesEveryStrip) {
    const std::vector<uint8_t> row = {0x11, 0x22, 0x33, 0x44};
    const std::vector<uint8_t> literal = {0x03, 0x11, 0x22, 0x33, 0x44};
    struct Case {
        const char *name;
        uint16_t compression, fillOrder;
        std::vector<uint8_t> stored, expected;
    } cases[] = {
        {"PackBitsFillOrderTwo", 32773, 2, Reversed(literal), row},
        // C0 88 ... read as stored is a repeat run of 0x88.
        {"PackBitsFillOrderOne", 32773, 1, Reversed(literal), {0x88, 0x88, 0x88, 0x88}},
        {"PackBitsNoFillOrder", 32773, 0, literal, row},
        {"UncompressedFillOrderTwo", 1, 2, Reversed(row), row},
        // The bits of every byte, whatever the depth (8 bits here).
        {"UncompressedStoredBytes", 1, 2, {0x80, 0x40, 0x08, 0x01}, {0x01, 0x02, 0x10, 0x80}},
        {"UncompressedFillOrderOne", 1, 1, {0x80, 0x40, 0x08, 0x01}, {0x80, 0x40, 0x08, 0x01}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec s;
        s.width = 4;
        s.height = 1;
        s.compression = c.compression;
        s.fillOrder = c.fillOrder;
        s.strips = {c.stored};
        TestStream t(BuildImage(s));
        LoadAndPrepare(t);
        EXPECT_EQ(Fetch(t, 0), c.expected);
    }
}

TEST(FetchRow, LongStripsAreReadInPieces) {
    // One request up to 65535 bytes; from 65536 on, pieces of 4096 bytes.
    struct Case {
        uint32_t bytes, requests;
    } cases[] = {{65535, 1}, {65536, 16}, {65537, 17}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> strip = PackBitsLiteral(PatternRows(1, 8));
        strip.resize(c.bytes, 0x80);  // no-operation bytes after the row
        ImageSpec s = Compressed(32773, {strip});
        s.width = 8;
        s.height = 1;
        TestStream t(BuildImage(s));
        LoadAndPrepare(t);
        t.file->ResetCounters();
        EXPECT_EQ(Fetch(t, 0), PatternRows(1, 8));
        EXPECT_EQ(t.file->readCalls, c.requests);
        EXPECT_EQ(t.desc().rawStripBytes, c.bytes);
    }
}

TEST(FetchRow, LastStripRowCount) {
    // ImageLength 10, RowsPerStrip 4: the third strip is decoded as 2 rows,
    // though its data holds 4; row 10 (past the image) finds nothing decoded.
    std::vector<uint8_t> rows = PatternRows(12, 3);
    ImageSpec s = PackBitsImage(3, 12, 4, rows);
    s.height = 10;
    TestStream t(BuildImage(s));
    LoadAndPrepare(t);
    EXPECT_EQ(Fetch(t, 9), Slice(rows, 27, 3));
    EXPECT_EQ(Fetch(t, 10), std::vector<uint8_t>(3, 0));
}

TEST(FetchRow, LastStripNeverHoldsMoreThanRowsPerStrip) {
    // ImageLength 20, RowsPerStrip 4, but only 3 strips: the last one is
    // decoded as 4 rows (not 12), and rows past the table come out blank.
    std::vector<uint8_t> rows = PatternRows(20, 3);
    ImageSpec s = PackBitsImage(3, 20, 4, rows);
    std::vector<uint8_t> tail;  // strip 2 carries 12 rows of data
    tail = PackBitsRows(Slice(rows, 24, 36), 3);
    s.strips.resize(2);
    s.strips.push_back(tail);
    TestStream t(BuildImage(s));
    LoadAndPrepare(t);
    EXPECT_EQ(t.desc().stripCount, 3);
    for (uint16_t row = 8; row < 12; ++row) EXPECT_EQ(Fetch(t, row), Slice(rows, row * 3u, 3)) << row;
    for (uint16_t row = 12; row < 20; ++row) {
        uint16_t status = 1;
        EXPECT_EQ(Fetch(t, row, &status), std::vector<uint8_t>(3, 0)) << row;
        EXPECT_EQ(status, 0);
    }
}

TEST(FetchRow, StripPastATableItNeedsIsBlank) {
    struct Case {
        const char *name;
        uint16_t compression;
        std::vector<uint32_t> offsets, counts;
    } cases[] = {
        {"UncompressedFewerByteCounts", 1, {}, {4}},
        {"PackBitsFewerByteCounts", 32773, {}, {5}},
        {"PackBitsFewerOffsets", 32773, {0}, {5, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rows = PatternRows(2, 4);
        ImageSpec s = c.compression == 1 ? ImageSpec{} : PackBitsImage(4, 2, 1, rows);
        if (c.compression == 1) {
            s.width = 4;
            s.height = 2;
            s.rowsPerStrip = 1;
            s.strips = SplitStrips(rows, 4, 1);
        }
        // Rewrite the tables with the counts the case wants.
        ImageSpec t2 = s;
        t2.byteCounts = c.counts;
        if (!c.offsets.empty()) t2.offsets = std::vector<uint32_t>{8};
        TestStream t(BuildImage(t2));
        LoadAndPrepare(t);
        EXPECT_EQ(Fetch(t, 0), Slice(rows, 0, 4));
        uint16_t status = 1;
        // Uncompressed rows are read from StripOffsets alone: a short
        // StripByteCounts does not matter to them.
        const bool hasOffset = c.compression == 1;
        EXPECT_EQ(Fetch(t, 1, &status), hasOffset ? Slice(rows, 4, 4) : std::vector<uint8_t>(4, 0));
        EXPECT_EQ(status, 0);
    }
}

TEST(FetchRow, PredictorUndoesDifferencesOfCompressedRowsOnly) {
    const std::vector<uint8_t> stored = {10, 1, 1, 1, 250, 6};
    struct Case {
        const char *name;
        uint16_t compression;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"PackBits", 32773, {10, 11, 12, 13, 7, 13}},
        {"Uncompressed", 1, stored},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec s;
        s.width = 6;
        s.height = 1;
        s.compression = c.compression;
        s.predictor = 2;
        s.strips = {c.compression == 1 ? stored : PackBitsLiteral(stored)};
        TestStream t(BuildImage(s));
        LoadAndPrepare(t);
        EXPECT_EQ(Fetch(t, 0), c.expected);
    }
}

TEST(FetchRow, HugeClaimedStripReadsWhatTheFileHas) {
    std::vector<uint8_t> row = PatternRows(1, 8);
    ImageSpec s = Compressed(32773, {PackBitsLiteral(row)});
    s.width = 8;
    s.height = 1;
    s.byteCounts = std::vector<uint32_t>{0xFFFFFFF0u};
    TestStream t(BuildImage(s));
    LoadAndPrepare(t);
    uint16_t status = 1;
    EXPECT_EQ(Fetch(t, 0, &status), row);
    EXPECT_EQ(status, 0);
    EXPECT_LE(t.desc().rawStripBytes, t.desc().rawStripSize - 16);
}

#if defined(PXTIFF_HAVE_LIBTIFF)
TEST(FetchRow, TwoDimensionalReferenceRowIsBlankAtEachStripStart) {
    // Whatever the decoder makes of the rows: the reference for a strip's
    // first row is zeros, for every other row the row decoded before it.
    for (uint16_t compression : {3, 4}) {
        SCOPED_TRACE(compression);
        WriteSpec page;
        page.width = 61;
        page.height = 9;
        page.bitsPerSample = 1;
        page.photometric = 0;
        page.compression = compression;
        page.t4Options = compression == 3 ? 1 : 0;
        page.rowsPerStrip = 4;
        page.rows = TestPattern(page, 3);
        const std::string path = TempPath("reference_row_" + std::to_string(compression) + ".tif");
        std::string why;
        ASSERT_TRUE(WriteWithLibtiff({page}, path, &why)) << why;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(pxhost::ReadWholeFile(path, &bytes, &why)) << why;
        TestStream t(bytes);
        LoadAndPrepare(t);
        ASSERT_TRUE(t.desc().TwoDimensional());
        std::vector<uint8_t> previous;
        for (uint16_t row = 0; row < 9; ++row) {
            SCOPED_TRACE(row);
            std::vector<uint8_t> got = Fetch(t, row);
            const uint8_t *ref = static_cast<const uint8_t *>(GlobalLock(t.desc().refRow));
            ASSERT_NE(ref, nullptr);
            std::vector<uint8_t> reference(ref, ref + t.desc().rowBytes);
            GlobalUnlock(t.desc().refRow);
            EXPECT_EQ(reference, row % 4 == 0 ? std::vector<uint8_t>(t.desc().rowBytes, 0) : previous);
            EXPECT_EQ(got, page.rows[row]);  // libtiff's own rows, for good measure
            previous = got;
        }
    }
}

// A T.6 page cut short inside its strip: the rows its data reaches come out
// as decoded, every row after the data's end is white, and each row from the
// one the data ends in on is counted.
TEST(FetchRow, FaxStripCutShortEndsInWhiteRows) {
    WriteSpec page;
    page.width = 64;
    page.height = 24;
    page.bitsPerSample = 1;
    page.photometric = 0;
    page.compression = 4;
    page.rowsPerStrip = 24;
    page.rows = TestPattern(page, 5);
    for (auto &row : page.rows) row[0] |= 0x80;  // no row is all white
    std::vector<uint8_t> written;
    std::string why;
    ASSERT_TRUE(WriteBytesWithLibtiff({page}, "fax_cut_short", &written, &why)) << why;
    TestStream coded(written);
    Load(coded);
    const uint32_t at = pxtiff::TagValueAt(&coded.desc(), pxtiff::kPosStripOffsets, 0);
    const uint32_t size = pxtiff::TagValueAt(&coded.desc(), pxtiff::kPosStripByteCounts, 0);
    ImageSpec s;
    s.width = 64;
    s.height = 24;
    s.photometric = 0;
    s.bitsPerSample = 1;
    s.compression = 4;
    s.rowsPerStrip = 24;
    s.strips = {std::vector<uint8_t>(written.begin() + at, written.begin() + at + size)};
    std::vector<uint8_t> bytes = StripsLast(s);
    bytes.resize(bytes.size() - size / 2);

    TestStream t(bytes);
    ASSERT_EQ(t.Open(), 0);
    t.host->Section();
    ASSERT_EQ(t.host->Read(), 0);
    auto rows = t.Only(pxhost::Event::kRow);
    ASSERT_EQ(rows.size(), 24u);
    size_t whole = 0;
    while (whole < rows.size() && rows[whole].row == page.rows[whole]) ++whole;
    EXPECT_GT(whole, 0u);
    EXPECT_LT(whole, 24u);
    for (size_t y = whole + 1; y < rows.size(); ++y)
        EXPECT_EQ(rows[y].row, std::vector<uint8_t>(8, 0)) << "row " << y << " lies past the data";
    EXPECT_EQ(pxtiff::RowsUnread(t.sb()), 24 - whole);
}
#endif

}  // namespace
}  // namespace pxtest
