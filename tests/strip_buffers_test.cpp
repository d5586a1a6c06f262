// Strip buffers and the row fetch: buffer sizes and the release rules when an
// allocation fails, where rows are read from, FillOrder, the dispatch on
// Compression, requests to the host, and strips the tables do not have.
#include "decode/strip_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "interface/rows_unread.h"
#include "support/coders.h"
#include "support/packbits_reference.h"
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

// The room every strip buffer has past its rows.
constexpr uint32_t kSlack = pxtiff::kStripSlack;

std::vector<SizeCase> SizeCases() {
    std::vector<SizeCase> cases;
    {
        ImageSpec s;  // uncompressed: the row buffer only
        s.strips = {std::vector<uint8_t>(32, 1)};
        cases.push_back({"Uncompressed", s, 0, 0, false, false, false});
    }
    // PackBits rows go straight into the delivered row: no strip buffer and
    // no compressed strip (the decoder reads the strip in chunks itself)...
    cases.push_back({"PackBitsStraightRows", Compressed(32773, {std::vector<uint8_t>(50), std::vector<uint8_t>(70)}, 4),
                     0, 0, false, false, false});
    {
        // ... unless the predictor comes after the decoder.
        ImageSpec s = Compressed(32773, {std::vector<uint8_t>(50), std::vector<uint8_t>(70)}, 4);
        s.predictor = 2;
        cases.push_back({"PackBitsWithPredictorWholeStrips", s, 4 * 10 + kSlack, 70 + 16, false, false, true});
    }
    cases.push_back({"CompressionWithoutDecoderHasBuffers", Compressed(kNoDecoder, {std::vector<uint8_t>(9)}, 3),
                     3 * 10 + kSlack, 9 + 16, false, false, false});
    {
        ImageSpec s = Compressed(5, {std::vector<uint8_t>(40)}, 8);
        s.predictor = 2;
        cases.push_back({"LzwWithPredictor", s, 8 * 10 + kSlack, 40 + 16, false, false, true});
    }
    {
        ImageSpec s = Compressed(3, {std::vector<uint8_t>(30)});
        s.width = 20;  // 1-bit rows of 3 bytes
        s.bitsPerSample = 1;
        cases.push_back({"FaxOneDimensionalRowOnly", s, 3 + kSlack, 30 + 16, false, false, false});
        s.t4Options = 1;
        cases.push_back({"FaxTwoDimensionalHasReferenceRow", s, 3 + kSlack, 30 + 16, true, false, false});
        s.t4Options = 4;  // byte alignment only: still one-dimensional
        cases.push_back({"FaxT4OptionsWithoutBitZero", s, 3 + kSlack, 30 + 16, false, false, false});
        s.t4Options.reset();
        s.compression = 4;
        cases.push_back({"FaxT6HasReferenceRow", s, 3 + kSlack, 30 + 16, true, false, false});
    }
    // 65520 + 16 reaches 65536: the bounce buffer exists, though every strip
    // fits one request.
    cases.push_back({"BounceBufferAt65520", Compressed(5, {std::vector<uint8_t>(65520)}), 8 * 10 + kSlack,
                     65520 + 16, false, true, false});
    cases.push_back({"NoBounceBufferAt65519", Compressed(5, {std::vector<uint8_t>(65519)}), 8 * 10 + kSlack,
                     65519 + 16, false, false, false});
    {
        // A byte count near 4 GB neither wraps M + 16 into a small buffer nor
        // allocates 4 GB: no strip holds more than the file has.
        ImageSpec s = Compressed(5, {std::vector<uint8_t>(20)});
        s.byteCounts = std::vector<uint32_t>{0xFFFFFFF8u};
        std::vector<uint8_t> bytes = BuildImage(s);
        cases.push_back({"HugeByteCountSizedByTheFile", s, 8 * 10 + kSlack, static_cast<uint32_t>(bytes.size()) + 16,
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
    s.predictor = 2;  // PackBits decodes whole strips for the predictor
    TestStream t(BuildImage(s));
    Load(t);
    EXPECT_EQ(PrepareStripBuffers(t.sb(), &t.desc()), pxtiff::kNoMemory);
    EXPECT_EQ(t.desc().rowBuf, nullptr);
    EXPECT_EQ(t.desc().stripBuf, nullptr);
    EXPECT_GT(5000ull * 60000 + 128, pxtiff::kMaxBufferBytes);
}

// Only the buffers whose first contents are read as a row of zeros are
// filled: the fax row and reference row, the predictor's rows. The row
// buffer, a decoded strip and the compressed strip are written before any
// byte of them is read (the test build's blocks come filled with a pattern,
// so a row that showed bytes never written would show it).
TEST(PrepareStripBuffers, BuffersReadBeforeWrittenStartAsZeros) {
    ImageSpec fax = Compressed(4, {std::vector<uint8_t>(40, 0x55)}, 8);
    fax.width = 80;
    fax.bitsPerSample = 1;
    ImageSpec predicted = Compressed(5, {std::vector<uint8_t>(40, 0x55)}, 8);
    predicted.predictor = 2;
    for (const ImageSpec &s : {fax, predicted}) {
        SCOPED_TRACE(s.compression);
        TestStream t(BuildImage(s));
        LoadAndPrepare(t);
        ImageDesc &d = t.desc();
        std::vector<std::pair<HGLOBAL, uint32_t>> blocks;
        if (s.compression == 4) blocks = {{d.stripBuf, d.stripBufBytes}, {d.refRow, d.rowBytes + kSlack}};
        else blocks = {{d.auxBuf, d.rowBytes + 12u}, {d.predBuf, d.rowBytes + 12u}};
        for (const auto &[h, bytes] : blocks) {
            const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(h));
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(std::all_of(p, p + bytes, [](uint8_t v) { return v == 0; }));
            GlobalUnlock(h);
        }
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
    // The zero fill locks the fax row (stripBuf) and refRow (rowBuf is
    // written by every fetch before it is read, and is not filled); the third
    // lock is the scan of StripByteCounts.
    TestStream t(BuildImage(EveryBuffer()));
    Load(t);
    pxmem::ResetCounters();
    pxmem::FailLockAt(3);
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

// ---------------------------------------------------------------- uncompressed rows in chunks

// 200 rows of 1000 bytes in strips of 100 rows that follow one another in
// the file: a request carries the 16 rows a 16 KiB chunk holds, across the
// strips, so the requests start at rows 0, 16, 32, ... 192: 13 of them.
struct ChunkImage {
    static constexpr uint16_t kRowBytes = 1000, kRows = 200, kRowsPerStrip = 100;
    std::vector<uint8_t> rows = PatternRows(kRows, kRowBytes, 3);
    ImageSpec Layout(uint16_t fillOrder = 0) const {
        ImageSpec s;
        s.width = kRowBytes;
        s.height = kRows;
        s.rowsPerStrip = kRowsPerStrip;
        s.fillOrder = fillOrder;
        std::vector<uint8_t> stored = rows;
        if (fillOrder == 2) pxtiff::ReverseBits(stored.data(), static_cast<uint32_t>(stored.size()));
        s.strips = SplitStrips(stored, kRowBytes, kRowsPerStrip);
        return s;
    }
    std::vector<uint8_t> Row(uint32_t r) const { return Slice(rows, size_t{r} * kRowBytes, kRowBytes); }
};

std::vector<std::vector<uint8_t>> ShownRows(const TestStream &t) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto &e : t.Only(pxhost::Event::kRow)) out.push_back(e.row);
    return out;
}

TEST(StoredRows, ManyRowsComeWithOneRequest) {
    const ChunkImage image;
    for (uint16_t fillOrder : {1, 2}) {
        SCOPED_TRACE(fillOrder);
        TestStream t(BuildImage(image.Layout(fillOrder)));
        ASSERT_EQ(t.Open(), 0);
        t.host->Section();
        t.file->ResetCounters();
        ASSERT_EQ(t.host->Read(), 0);
        EXPECT_EQ(t.file->readCalls, 13u);
        EXPECT_EQ(t.file->seekCalls, 13u) << "every read is preceded by its seek";
        const auto shown = ShownRows(t);
        ASSERT_EQ(shown.size(), image.kRows);
        for (uint32_t r = 0; r < image.kRows; ++r) ASSERT_EQ(shown[r], image.Row(r)) << r;
        EXPECT_EQ(pxtiff::RowsUnread(t.sb()), 0u);
        EXPECT_EQ(pxmem::HeldLocks(), 0);
    }
}

// Strips of one row that follow one another share a request; with a byte
// between them each row is a request of its own.
TEST(StoredRows, OneRowStripsShareARequestWhereTheyFollowEachOther) {
    const std::vector<uint8_t> rows = PatternRows(20, 300);
    for (bool gaps : {false, true}) {
        SCOPED_TRACE(gaps ? "gaps" : "no gaps");
        ImageSpec s;
        s.width = 300;
        s.height = 20;
        s.rowsPerStrip = 1;
        s.strips = SplitStrips(rows, 300, 1);
        if (gaps)
            for (auto &strip : s.strips) strip.push_back(0xEE);
        TestStream t(BuildImage(s));
        ASSERT_EQ(t.Open(), 0);
        t.host->Section();
        t.file->ResetCounters();
        ASSERT_EQ(t.host->Read(), 0);
        EXPECT_EQ(t.file->readCalls, gaps ? 20u : 1u);
        const auto shown = ShownRows(t);
        ASSERT_EQ(shown.size(), 20u);
        for (uint32_t r = 0; r < 20; ++r) EXPECT_EQ(shown[r], Slice(rows, r * 300u, 300)) << r;
    }
}

// A request that fails or comes short costs what reading each row by itself
// would: the row it was made for gets what came (then zeros, counted as
// unread), and the next row is asked for again.
TEST(StoredRows, AFaultyRequestCostsOnlyItsFirstRow) {
    const ChunkImage image;
    struct Case {
        const char *name;
        uint32_t request;  // the request of the Read call that fails, from 1
        bool fail, empty;
        uint32_t shortBytes;  // 0: not short
        uint32_t hitRow;      // the row that request was made for
        uint32_t keptBytes;   // of that row, what comes out as stored
    } cases[] = {
        {"FirstRequestFails", 1, true, false, 0, 0, 0},
        {"SecondRequestDeliversNothing", 2, false, true, 0, 16, 0},
        {"OneByteOfTheThirdRequest", 3, false, false, 1, 32, 1},
        // Two and a half rows: both whole rows are shown, the third is asked
        // for again, and nothing is lost.
        {"RowsAndAHalf", 1, false, false, 2500, 0xFFFFFFFFu, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestStream t(BuildImage(image.Layout()));
        ASSERT_EQ(t.Open(), 0);
        t.host->Section();
        pxhost::FaultPlan &plan = t.file->faults;
        const uint32_t at = t.file->readCalls + c.request;
        if (c.fail) plan.failReadAt = at;
        if (c.empty) plan.emptyReadAt = at;
        if (c.shortBytes != 0) {
            plan.shortReadAt = at;
            plan.shortReadBytes = c.shortBytes;
        }
        ASSERT_EQ(t.host->Read(), 0);
        const auto shown = ShownRows(t);
        ASSERT_EQ(shown.size(), image.kRows);
        for (uint32_t r = 0; r < image.kRows; ++r) {
            std::vector<uint8_t> expected = image.Row(r);
            if (r == c.hitRow) std::fill(expected.begin() + c.keptBytes, expected.end(), 0);
            ASSERT_EQ(shown[r], expected) << r;
        }
        EXPECT_EQ(pxtiff::RowsUnread(t.sb()), c.hitRow < image.kRows ? 1u : 0u);
    }
}

TEST(StoredRows, FileEndingInsideAChunk) {
    // The file ends 400 bytes into row 150: rows before it as stored, row 150
    // its 400 bytes then zeros, the rest zeros; 50 rows counted.
    const ChunkImage image;
    std::vector<uint8_t> bytes = StripsLast(image.Layout());
    bytes.resize(bytes.size() - 50u * image.kRowBytes + 400);
    TestStream t(bytes);
    ASSERT_EQ(t.Open(), 0);
    t.host->Section();
    ASSERT_EQ(t.host->Read(), 0);
    const auto shown = ShownRows(t);
    ASSERT_EQ(shown.size(), image.kRows);
    for (uint32_t r = 0; r < image.kRows; ++r) {
        std::vector<uint8_t> expected = image.Row(r);
        if (r >= 150) std::fill(expected.begin() + (r == 150 ? 400 : 0), expected.end(), 0);
        ASSERT_EQ(shown[r], expected) << r;
    }
    EXPECT_EQ(pxtiff::RowsUnread(t.sb()), 50u);
}

TEST(StoredRows, RestoreInsideAChunkResumesExactly) {
    const ChunkImage image;
    for (uint16_t fillOrder : {1, 2}) {
        for (size_t at : {size_t{30}, size_t{65}, size_t{130}}) {
            SCOPED_TRACE(std::to_string(fillOrder) + " at row " + std::to_string(at));
            const std::vector<uint8_t> bytes = BuildImage(image.Layout(fillOrder));
            TestStream first(bytes);
            ASSERT_EQ(first.Open(), 0);
            first.host->Section();
            std::vector<uint8_t> saved;
            SaveAfterRows(*first.host, at, &saved);
            ASSERT_EQ(first.host->Read(), 0);  // to the end, then back
            // The same stream, and another one whose chunk holds other rows
            // (its host knows the row length from the header it was sent).
            TestStream fresh(bytes);
            ASSERT_EQ(fresh.Open(), 0);
            fresh.host->Section();
            std::vector<uint8_t> elsewhere;
            SaveAfterRows(*fresh.host, 160, &elsewhere);
            for (TestStream *t : {&first, &fresh}) {
                const size_t from = t->host->events.size();
                t->host->Restore(saved);
                ASSERT_EQ(t->host->Read(), 0);
                const auto rows = RowsSince(*t->host, from);
                ASSERT_EQ(rows.size(), image.kRows - at);
                for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r], image.Row(static_cast<uint32_t>(at + r)));
                EXPECT_EQ(pxmem::HeldLocks(), 0);
            }
        }
    }
}

// ---------------------------------------------------------------- PackBits rows straight into the row

ImageSpec PackBitsImage(uint16_t width, uint16_t height, uint16_t rps, const std::vector<uint8_t> &rows) {
    ImageSpec s;
    s.width = width;
    s.height = height;
    s.rowsPerStrip = rps;
    s.compression = 32773;
    for (const auto &strip : SplitStrips(rows, width, rps)) s.strips.push_back(PackBitsRows(strip, width));
    return s;
}


// The rows a PackBits image must give, decoded strip by strip with the
// reference decoder from the bytes the file holds of each strip (`held`):
// rows the data does not reach end in zeros, and are counted as unread when
// the end of the file cut their strip short.
struct ExpectedRows {
    std::vector<std::vector<uint8_t>> rows;
    uint32_t unread = 0;
};
ExpectedRows DecodeStrips(const std::vector<std::vector<uint8_t>> &held, const std::vector<bool> &cut,
                          uint16_t rowBytes, uint16_t height, uint16_t rps) {
    ExpectedRows e;
    for (size_t s = 0; s < held.size() && e.rows.size() < height; ++s) {
        const uint8_t *in = held[s].data();
        const uint8_t *const end = in + held[s].size();
        bool ended = false;
        for (uint16_t r = 0; r < rps && e.rows.size() < height; ++r) {
            std::vector<uint8_t> row(rowBytes, 0);
            if (!ended) {
                uint8_t *out = row.data();
                ended = pxtest::packbits_reference::DecodeRow(in, end, out, rowBytes) != 0;
                if (ended) std::fill(row.begin() + (out - row.data()), row.end(), 0);
            }
            if (ended && cut[s]) ++e.unread;
            e.rows.push_back(row);
        }
    }
    return e;
}

// PackBits data of random make for `rows` rows: a coded picture, or random
// bytes (runs that cross row ends, no-operation bytes).
std::vector<uint8_t> RandomPackBits(std::mt19937 &rng, uint16_t rowBytes, uint16_t rows) {
    std::vector<uint8_t> data;
    if (rng() % 2 == 0) {
        std::vector<uint8_t> picture(size_t{rowBytes} * rows);
        uint8_t v = 0;
        for (uint8_t &b : picture) {
            if (rng() % 8 == 0) v = static_cast<uint8_t>(rng());
            b = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : v;
        }
        data = PackBitsEncode(picture, rowBytes);
    } else {
        data.resize(rng() % (size_t{rowBytes} * rows * 2 + 16));
        for (uint8_t &b : data) b = static_cast<uint8_t>(rng() % 5 == 0 ? 0x80 : rng());
    }
    return data;
}

// Rows decoded straight into the delivered row, against each strip decoded
// whole: short and long rows, strips of more than one request, a file that
// ends inside a strip, FillOrder 2; in the row loop, then fetched in any order.
TEST(StraightRows, SameAsDecodingEachStripWhole) {
    std::mt19937 rng(77);
    for (int trial = 0; trial < 160; ++trial) {
        SCOPED_TRACE(trial);
        const uint16_t rowBytes = static_cast<uint16_t>(trial % 8 == 0 ? 5000 + rng() % 30000 : 1 + rng() % 400);
        const uint16_t rps = static_cast<uint16_t>(1 + rng() % 6);
        const uint16_t height = static_cast<uint16_t>(1 + rng() % 12);
        const bool reversed = rng() % 4 == 0;
        ImageSpec s;
        s.width = rowBytes;
        s.height = height;
        s.rowsPerStrip = rps;
        s.compression = 32773;
        if (reversed) s.fillOrder = 2;
        std::vector<std::vector<uint8_t>> data;
        for (uint32_t row = 0; row < height; row += rps)
            data.push_back(RandomPackBits(rng, rowBytes, static_cast<uint16_t>(std::min<uint32_t>(rps, height - row))));
        for (std::vector<uint8_t> stored : data) {
            if (reversed) pxtiff::ReverseBits(stored.data(), static_cast<uint32_t>(stored.size()));
            s.strips.push_back(stored);
        }
        std::vector<uint8_t> bytes = StripsLast(s);
        std::vector<bool> cut(data.size(), false);
        // (A strip of which the file gives nothing fails the fetch: the
        // file keeps at least a byte of it.)
        if (rng() % 3 == 0 && data.back().size() >= 2) {
            const size_t keep = 1 + rng() % (data.back().size() - 1);
            bytes.resize(bytes.size() - data.back().size() + keep);
            data.back().resize(keep);
            cut.back() = true;
        }
        const ExpectedRows expected = DecodeStrips(data, cut, rowBytes, height, rps);

        TestStream t(bytes);
        ASSERT_EQ(t.Open(), 0);
        t.host->Section();
        ASSERT_EQ(t.host->Read(), 0);
        const auto shown = ShownRows(t);
        ASSERT_EQ(shown.size(), height);
        for (uint32_t r = 0; r < height; ++r) ASSERT_EQ(shown[r], expected.rows[r]) << "row " << r;
        EXPECT_EQ(pxtiff::RowsUnread(t.sb()), expected.unread);
        EXPECT_EQ(t.desc().stripBuf, nullptr);
        EXPECT_EQ(t.desc().rawStrip, nullptr);
        for (int i = 0; i < 6; ++i) {
            const uint16_t r = static_cast<uint16_t>(rng() % height);
            ASSERT_EQ(Fetch(t, r), expected.rows[r]) << "row " << r << " out of order";
        }
    }
}

// One strip of 8 rows of 30000 bytes in literal runs: about 236 KB, read in
// chunks of 16 KiB (each request after its seek); a chunk keeps the few
// bytes of a run it does not hold whole for the next one.
constexpr size_t kPackBitsChunk = 16384;
struct LongPackBitsStrip {
    static constexpr uint16_t kRowBytes = 30000, kRows = 8;
    std::vector<uint8_t> rows = PatternRows(kRows, kRowBytes, 5);
    std::vector<uint8_t> strip = PackBitsRows(rows, kRowBytes);
    ImageSpec Layout() const {
        ImageSpec s;
        s.width = kRowBytes;
        s.height = kRows;
        s.rowsPerStrip = kRows;
        s.compression = 32773;
        s.strips = {strip};
        return s;
    }
    std::vector<uint8_t> Row(uint32_t r) const { return Slice(rows, size_t{r} * kRowBytes, kRowBytes); }
};

TEST(StraightRows, LongStripsComeInChunks) {
    const LongPackBitsStrip image;
    TestStream t(BuildImage(image.Layout()));
    ASSERT_EQ(t.Open(), 0);
    t.host->Section();
    t.file->ResetCounters();
    ASSERT_EQ(t.host->Read(), 0);
    const size_t n = image.strip.size();
    EXPECT_GE(t.file->readCalls, (n + kPackBitsChunk - 1) / kPackBitsChunk);
    EXPECT_LE(t.file->readCalls, (n + kPackBitsChunk - 146) / (kPackBitsChunk - 145));
    EXPECT_EQ(t.file->seekCalls, t.file->readCalls);
    const auto shown = ShownRows(t);
    ASSERT_EQ(shown.size(), image.kRows);
    for (uint32_t r = 0; r < image.kRows; ++r) ASSERT_EQ(shown[r], image.Row(r)) << r;
    EXPECT_EQ(pxtiff::RowsUnread(t.sb()), 0u);
}

// A request after the first that comes short ends the strip's data where
// the bytes read so far end, as the end of the file would: the rows after it
// are zeros and counted. A request that gives nothing where the file goes on
// fails the fetch (the row is not shown), as does the first request of a
// strip that gives nothing; the next fetch starts the strip again, and
// nothing is lost.
TEST(StraightRows, AFaultyRequestEndsTheStripOrFailsTheFetch) {
    const LongPackBitsStrip image;
    {
        SCOPED_TRACE("second request delivers 100 bytes");
        TestStream t(BuildImage(image.Layout()));
        ASSERT_EQ(t.Open(), 0);
        t.host->Section();
        t.file->faults.shortReadAt = t.file->readCalls + 2;
        t.file->faults.shortReadBytes = 100;
        ASSERT_EQ(t.host->Read(), 0);
        const auto shown = ShownRows(t);
        ASSERT_EQ(shown.size(), image.kRows);
        // The bytes the two requests gave, decoded as a strip cut short.
        const std::vector<uint8_t> held(image.strip.begin(), image.strip.begin() + kPackBitsChunk + 100);
        const ExpectedRows expected = DecodeStrips({held}, {true}, image.kRowBytes, image.kRows, image.kRows);
        for (uint32_t r = 0; r < image.kRows; ++r) ASSERT_EQ(shown[r], expected.rows[r]) << r;
        EXPECT_EQ(pxtiff::RowsUnread(t.sb()), expected.unread);
        EXPECT_GT(expected.unread, 0u);
    }
    {
        // The file ends where the first request ends: the next one gives
        // nothing because there is nothing, and the strip is cut short there.
        SCOPED_TRACE("file ends with the first request");
        std::vector<uint8_t> bytes = StripsLast(image.Layout());
        bytes.resize(bytes.size() - image.strip.size() + kPackBitsChunk);
        TestStream t(bytes);
        ASSERT_EQ(t.Open(), 0);
        t.host->Section();
        ASSERT_EQ(t.host->Read(), 0);
        const auto shown = ShownRows(t);
        ASSERT_EQ(shown.size(), image.kRows);
        const std::vector<uint8_t> held(image.strip.begin(), image.strip.begin() + kPackBitsChunk);
        const ExpectedRows expected = DecodeStrips({held}, {true}, image.kRowBytes, image.kRows, image.kRows);
        for (uint32_t r = 0; r < image.kRows; ++r) ASSERT_EQ(shown[r], expected.rows[r]) << r;
        EXPECT_EQ(pxtiff::RowsUnread(t.sb()), expected.unread);
    }
    for (uint32_t request : {1u, 2u, 5u}) {
        SCOPED_TRACE("request " + std::to_string(request) + " delivers nothing");
        TestStream t(BuildImage(image.Layout()));
        ASSERT_EQ(t.Open(), 0);
        t.host->Section();
        t.file->faults.emptyReadAt = t.file->readCalls + request;
        EXPECT_EQ(static_cast<int16_t>(t.host->Read()), pxtiff::kFileAccess);
        ASSERT_EQ(t.host->Read(), 0);
        const auto shown = ShownRows(t);
        ASSERT_EQ(shown.size(), image.kRows);
        for (uint32_t r = 0; r < image.kRows; ++r) ASSERT_EQ(shown[r], image.Row(r)) << r;
        EXPECT_EQ(pxtiff::RowsUnread(t.sb()), 0u);
    }

    // Strips with a byte between them: each strip is read by itself.
    std::vector<uint8_t> rows = PatternRows(4, 5);
    ImageSpec s = PackBitsImage(5, 4, 2, rows);
    for (auto &strip : s.strips) strip.push_back(0x80);
    s.byteCounts = std::vector<uint32_t>{static_cast<uint32_t>(s.strips[0].size() - 1),
                                         static_cast<uint32_t>(s.strips[1].size() - 1)};
    TestStream t(BuildImage(s));
    LoadAndPrepare(t);
    EXPECT_EQ(Fetch(t, 1), Slice(rows, 5, 5));
    t.file->faults.failReadAt = t.file->readCalls + 1;
    uint16_t status = 0;
    Fetch(t, 2, &status);
    EXPECT_EQ(static_cast<int16_t>(status), pxtiff::kFileAccess);
    EXPECT_EQ(pxtiff::RowsUnread(t.sb()), 0u);
    EXPECT_EQ(Fetch(t, 2, &status), Slice(rows, 10, 5));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Fetch(t, 3, &status), Slice(rows, 15, 5));
}

TEST(StraightRows, RestoreInsideAStripResumesExactly) {
    const LongPackBitsStrip image;
    const std::vector<uint8_t> bytes = BuildImage(image.Layout());
    for (size_t at : {size_t{1}, size_t{3}, size_t{6}}) {
        SCOPED_TRACE(at);
        TestStream first(bytes);
        ASSERT_EQ(first.Open(), 0);
        first.host->Section();
        std::vector<uint8_t> saved;
        SaveAfterRows(*first.host, at, &saved);
        ASSERT_EQ(first.host->Read(), 0);  // to the end, then back
        TestStream fresh(bytes);
        ASSERT_EQ(fresh.Open(), 0);
        fresh.host->Section();
        for (TestStream *t : {&first, &fresh}) {
            const size_t from = t->host->events.size();
            t->host->Restore(saved);
            ASSERT_EQ(t->host->Read(), 0);
            const auto rows = RowsSince(*t->host, from);
            ASSERT_EQ(rows.size(), image.kRows - at);
            for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r], image.Row(static_cast<uint32_t>(at + r)));
            EXPECT_EQ(pxmem::HeldLocks(), 0);
        }
    }
}

TEST(FetchRow, FailedStripReadKeepsTheStripHeld) {
    // A whole-strip decoder's strip (LZW).
    std::vector<uint8_t> rows = PatternRows(4, 5);
    ImageSpec lzw = Compressed(5, {}, 2);
    lzw.width = 5;
    lzw.height = 4;
    for (const auto &strip : SplitStrips(rows, 5, 2)) lzw.strips.push_back(LzwEncode(strip));
    TestStream t(BuildImage(lzw));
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
    // A whole strip (LZW) is read with one request up to 65535 bytes; from
    // 65536 on, in pieces of 4096 bytes.
    struct Case {
        uint32_t bytes, requests;
    } cases[] = {{65535, 1}, {65536, 16}, {65537, 17}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> strip = LzwEncode(PatternRows(1, 8));
        strip.resize(c.bytes, 0);  // bytes after the end code are not looked at
        ImageSpec s = Compressed(5, {strip});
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
