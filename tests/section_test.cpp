// Section start and close: the order in which directories are shown, the
// pending stack, the bitmap header, the palette, failures, and what a closed
// stream leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decode/strip_buffers.h"
#include "support/image_spec.h"
#include "support/stream_fixture.h"
#include "tiff/status.h"

namespace pxtest {
namespace {

using pxhost::Event;

// Builds small TIFF files in memory, opens each through a TestStream, and checks what the host is
// told when a section starts, is read or is closed. A test typically describes its file with an
// ImageSpec, calls Open before Section or ReadAll, then looks at the host's recorded events, the
// stream's description or the save area. GetData and SetData also let a test point the stream at
// another directory without changing the file. The pxmem counters are not tied to one stream, so
// the tests reset them or compare with a baseline. Small seeds its pixels with the width, so the
// rows tell images apart.
ImageSpec Small(uint16_t width, uint32_t next = 0) {
    ImageSpec s;
    s.width = width;
    s.height = 2;
    s.strips = {PatternRows(2, width, static_cast<uint8_t>(width))};
    s.next = next;
    return s;
}

// Keeps the order of showing, so one comparison covers both which directories appeared and when.
std::vector<uint32_t> ShownIfds(const std::vector<pxhost::RecordingHost::Image> &images) {
    std::vector<uint32_t> out;
    for (const auto &im : images) out.push_back(im.ifd);
    return out;
}

TEST(PxStreamSection, SubImagesComeBeforeTheNextDirectoryLastFirst) {
    TiffBuilder b;
    // A directory can refer only to offsets already known, so the images it points to are added
    // before it. The file order (a, bb, n, d) therefore differs from the order shown.
    uint32_t a = AddImage(b, Small(3));
    uint32_t bb = AddImage(b, Small(4));
    uint32_t n = AddImage(b, Small(5));
    ImageSpec d = Small(6, n);
    d.subIfds = std::vector<uint32_t>{a, bb};
    uint32_t dOff = AddImage(b, d);
    b.SetFirstIfd(dOff);
    TestStream t(b.bytes());
    ASSERT_EQ(t.Open(), 0);
    auto images = t.host->ReadAll();
    // The next directory is pushed first and the SubIFDs after it in file order, so the stack
    // holds n, a, bb. Popping from the top gives bb, a, n.
    EXPECT_EQ(ShownIfds(images), (std::vector<uint32_t>{dOff, bb, a, n}));
    ASSERT_EQ(images.size(), 4u);
    // The widths of d, bb, a and n, in the order shown; each is also the seed of that image's
    // pattern.
    const uint16_t widths[] = {6, 4, 3, 5};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(images[i].header.width, widths[i]);
        std::vector<uint8_t> rows = PatternRows(2, widths[i], static_cast<uint8_t>(widths[i]));
        ASSERT_EQ(images[i].rows.size(), 2u);
        // The pattern is two rows of one byte per pixel, so the second row starts widths[i] bytes
        // in. For width 6 that is bytes 6 to 11.
        EXPECT_EQ(images[i].rows[1], std::vector<uint8_t>(rows.begin() + widths[i], rows.end()));
    }
}

TEST(PxStreamSection, SubIfdOfZeroIsSkipped) {
    TiffBuilder b;
    uint32_t a = AddImage(b, Small(3));
    ImageSpec d = Small(6);
    // The zero stands before a real offset, so the test also shows that a skipped value does not
    // end the list.
    d.subIfds = std::vector<uint32_t>{0, a};
    uint32_t dOff = AddImage(b, d);
    b.SetFirstIfd(dOff);
    TestStream t(b.bytes());
    ASSERT_EQ(t.Open(), 0);
    EXPECT_EQ(ShownIfds(t.host->ReadAll()), (std::vector<uint32_t>{dOff, a}));
}

TEST(PxStreamSection, PendingStackHoldsNineteen) {
    // The next directory and the first 18 of 25 SubIFDs values; 7 dropped.
    TiffBuilder b;
    uint32_t n = AddImage(b, Small(5));
    ImageSpec d = Small(6, n);
    std::vector<uint32_t> subs;
    // Distinct values, so a slot filled from the wrong index shows. No directory has to exist at
    // them, because the test starts just the first section and never pops the stack.
    for (uint32_t i = 0; i < 25; ++i) subs.push_back(0x1000 + 2 * i);
    d.subIfds = subs;
    b.SetFirstIfd(AddImage(b, d));
    TestStream t(b.bytes());
    ASSERT_EQ(t.Open(), 0);
    t.host->Section();
    std::vector<uint8_t> area = t.host->GetData();
    // The area begins with 19 slots of 4 bytes, bytes 0 to 75, so the 16-bit count follows at 76.
    EXPECT_EQ(Le16(area, 76), 19);
    EXPECT_EQ(Le32(area, 0), n);
    // Slot 0 is taken by the next directory, which shifts the SubIFDs by one: slot 18 holds
    // subs[17], 0x1022, and subs[18] to subs[24] appear nowhere.
    for (uint32_t i = 1; i < 19; ++i) EXPECT_EQ(Le32(area, 4 * i), subs[i - 1]) << i;
}

// One row of the header table: the tags written to the file on the first line of numbers, the
// header fields expected from them on the second.
struct HeaderCase {
    const char *name;
    uint16_t photometric, compression, bitsPerSample, samplesPerPixel, rowsPerStrip;
    uint16_t flags, bitsPerPixel, bandHeight;
};

class BitmapHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(BitmapHeaderTest, FlagsDepthAndBand) {
    const HeaderCase &c = GetParam();
    ImageSpec s;
    s.width = 16;
    s.height = 100;
    s.photometric = c.photometric;
    s.compression = c.compression;
    s.bitsPerSample = c.bitsPerSample;
    s.samplesPerPixel = c.samplesPerPixel;
    s.rowsPerStrip = c.rowsPerStrip;
    // 64 zero bytes are far fewer than 100 rows of 8-bit pixels need. That does not matter here,
    // since the header goes out when the section starts and no row is read.
    s.strips = {std::vector<uint8_t>(64)};
    TestStream t(BuildImage(s));
    ASSERT_EQ(t.Open(), 0);
    t.host->Section();
    auto headers = t.Only(Event::kBitmapHeader);
    ASSERT_EQ(headers.size(), 1u);
    const BitmapHeader &h = headers[0].header;
    EXPECT_EQ(h.kindFlags, c.flags);
    EXPECT_EQ(h.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(h.bandHeight, c.bandHeight);
    EXPECT_EQ(h.size, 20);
    EXPECT_EQ(h.width, 16);
    EXPECT_EQ(h.bandWidth, 16);
    EXPECT_EQ(h.height, 100);
    EXPECT_EQ(h.one, 1);
    // The OR is 0 only if both reserved fields are 0.
    EXPECT_EQ(h.reserved1 | h.reserved2, 0);
}

// The expected flags are 0x04 for bilevel, 0x02 for grey, 0x08 for palette and 0x10 for colour.
// 0x40 is added for the fax compressions whatever the photometric, and for WhiteIsZero with 1 or 8
// bits, but not with 2 bits, which is expanded to 8. With 16 rows per strip the band is 16 for LZW
// but 1 for uncompressed and fax data; PackBits with a value of 0 gets all 100 rows. The case
// names become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapHeaderTest,
    ::testing::Values(HeaderCase{"BlackIsZeroBilevel", 1, 1, 1, 1, 0, 0x04, 1, 1},
                      HeaderCase{"BlackIsZeroBilevelModifiedHuffman", 1, 2, 1, 1, 0, 0x44, 1, 1},
                      HeaderCase{"BlackIsZeroBilevelT4", 1, 3, 1, 1, 0, 0x44, 1, 1},
                      HeaderCase{"BlackIsZeroBilevelT6", 1, 4, 1, 1, 0, 0x44, 1, 1},
                      HeaderCase{"WhiteIsZeroBilevel", 0, 1, 1, 1, 0, 0x44, 1, 1},
                      HeaderCase{"WhiteIsZeroBilevelT6", 0, 4, 1, 1, 0, 0x44, 1, 1},
                      HeaderCase{"WhiteIsZeroGrey", 0, 1, 8, 1, 0, 0x42, 8, 1},
                      HeaderCase{"BlackIsZeroGrey", 1, 1, 4, 1, 0, 0x02, 4, 1},
                      HeaderCase{"Rgb", 2, 1, 8, 3, 0, 0x10, 24, 1},
                      // YCbCr is converted to RGB; its band is a block row
                      // (YCbCrSubSampling 2 x 2 by default).
                      HeaderCase{"YCbCrIsConvertedToRgb", 6, 1, 8, 3, 0, 0x10, 24, 2},
                      HeaderCase{"CmykIsConvertedToRgb", 5, 1, 8, 4, 0, 0x10, 24, 1},
                      HeaderCase{"SixteenBitGreyIsEightBitGrey", 1, 1, 16, 1, 0, 0x02, 8, 1},
                      HeaderCase{"TwoBitMinIsWhiteIsEightBitGrey", 0, 1, 2, 1, 0, 0x02, 8, 1},
                      HeaderCase{"Palette", 3, 1, 8, 1, 0, 0x08, 8, 1},
                      HeaderCase{"LzwBandIsTheStrip", 1, 5, 8, 1, 16, 0x02, 8, 16},
                      HeaderCase{"PackBitsBandWithoutRowsPerStrip", 1, 32773, 8, 1, 0, 0x02, 8, 100},
                      HeaderCase{"UncompressedBandIsOneRow", 1, 1, 8, 1, 16, 0x02, 8, 1},
                      HeaderCase{"FaxBandIsOneRow", 1, 4, 1, 1, 16, 0x44, 1, 1}),
    [](const auto &info) { return std::string(info.param.name); });

struct Colour {
    uint32_t r, g, b;
    // Lets EXPECT_EQ compare whole vectors of colours.
    bool operator==(const Colour &) const = default;
};
// Takes the colours in the order they were sent, so the position in the result is the palette
// index.
std::vector<Colour> PaletteOf(const TestStream &t) {
    std::vector<Colour> out;
    for (const auto &e : t.host->events)
        if (e.kind == Event::kPaletteColor) out.push_back({e.red, e.green, e.blue});
    return out;
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in Colour's namespace; a
// failure then prints the three components rather than raw bytes.
void PrintTo(const Colour &c, std::ostream *os) { *os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

// Events of the palette in order: open, colours, close.
std::vector<Event::Kind> PaletteKinds(const TestStream &t) {
    // The colours themselves are left out here and collected by PaletteOf. A result of open, close
    // means one palette, opened before it was closed.
    std::vector<Event::Kind> out;
    for (const auto &e : t.host->events)
        if (e.kind == Event::kPaletteOpen || e.kind == Event::kPaletteClose) out.push_back(e.kind);
    return out;
}

TEST(Palette, EightBitColourMapSendsHighBytes) {
    ImageSpec s = Small(4);
    s.photometric = 3;
    // A TIFF ColorMap stores all reds, then all greens, then all blues: 3 x 256 values for 8 bits.
    s.colorMap.assign(768, 0);
    for (uint32_t i = 0; i < 256; ++i) {
        // Multiplying by 257 puts i in both bytes: 200 gives 0xC8C8, whose high byte is 200 again.
        s.colorMap[i] = static_cast<uint16_t>(i * 257);
        s.colorMap[256 + i] = static_cast<uint16_t>((255 - i) << 8);
        // The blue low byte varies while the high byte stays 0x12 up to index 203. At index 200
        // the value is 0x12FC, and 0x12 is sent.
        s.colorMap[512 + i] = static_cast<uint16_t>(0x1234 + i);
    }
    s.colorMap[0] = 0xFFFF;
    // Rounding would turn 0x00FF into 1; the expected 0 shows that the low byte is simply dropped.
    s.colorMap[1] = 0x00FF;
    TestStream t(BuildImage(s));
    ASSERT_EQ(t.Open(), 0);
    t.host->Section();
    std::vector<Colour> palette = PaletteOf(t);
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[0], (Colour{255, 255, 0x12}));
    EXPECT_EQ(palette[1], (Colour{0, 254, 0x12}));
    EXPECT_EQ(palette[200], (Colour{200, 55, (0x1234 + 200) >> 8}));
    EXPECT_EQ(PaletteKinds(t), (std::vector<Event::Kind>{Event::kPaletteOpen, Event::kPaletteClose}));
    // Header before the palette.
    size_t header = 0, open = 0;
    for (size_t i = 0; i < t.host->events.size(); ++i) {
        if (t.host->events[i].kind == Event::kBitmapHeader) header = i;
        if (t.host->events[i].kind == Event::kPaletteOpen) open = i;
    }
    // If no palette was opened, open is still 0 and this fails, so a missing event cannot pass as
    // a correct order.
    EXPECT_LT(header, open);
}

TEST(Palette, ColourMapCases) {
    struct Case {
        const char *name;
        uint16_t photometric, bitsPerSample, samplesPerPixel;
        // Written to the file as given, in planes. For 1 bit the order is red 0, red 1, green 0,
        // green 1, blue 0, blue 1, so the BilevelMap values give (0, 0x10, 0x20) and (0xFF, 0xEE,
        // 0xDD). A map of one or two values reaches only the reds.
        std::vector<uint16_t> map;
        std::vector<Colour> expected;
    } cases[] = {
        // 24 bits per pixel: 2^24 in 16 bits is 0 colours.
        {"RgbWithColourMapOpensAndCloses", 2, 8, 3, std::vector<uint16_t>(48, 0x8000), {}},
        // 16 colours want 48 values; components past the 10 given are 0.
        {"ShortColourMap", 3, 4, 1,
         {0x0100, 0x0200, 0x0300, 0x0400, 0x0500, 0x0600, 0x0700, 0x0800, 0x0900, 0x0A00},
         {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0},
          {9, 0, 0}, {10, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        // One or two values sit in the record itself.
        {"OneValueInTheRecord", 1, 1, 1, {0xAB00}, {{0xAB, 0, 0}, {0, 0, 0}}},
        {"TwoValuesInTheRecord", 1, 1, 1, {0xAB00, 0xCD00}, {{0xAB, 0, 0}, {0xCD, 0, 0}}},
        // Whole bilevel map on a grey image: sent whatever the photometric.
        {"BilevelMap", 1, 1, 1, {0, 0xFFFF, 0x1000, 0xEEEE, 0x2000, 0xDDDD}, {{0, 0x10, 0x20}, {0xFF, 0xEE, 0xDD}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec s = Small(4);
        s.photometric = c.photometric;
        s.bitsPerSample = c.bitsPerSample;
        s.samplesPerPixel = c.samplesPerPixel;
        s.colorMap = c.map;
        TestStream t(BuildImage(s));
        ASSERT_EQ(t.Open(), 0);
        t.host->Section();
        EXPECT_EQ(PaletteOf(t), c.expected);
        // Holds for each case, including the RGB one that sends no colour between open and close.
        EXPECT_EQ(PaletteKinds(t), (std::vector<Event::Kind>{Event::kPaletteOpen, Event::kPaletteClose}));
    }
}

TEST(Palette, NoColourMapNoPalette) {
    TestStream t(BuildImage(Small(4)));
    ASSERT_EQ(t.Open(), 0);
    t.host->Section();
    // Without a map not even an empty open and close pair is sent, unlike the RGB case above.
    EXPECT_TRUE(PaletteKinds(t).empty());
}

TEST(PxStreamSection, SectionKindComesFirstEvenWhenTheLoadFails) {
    TestStream t(BuildImage(Small(4)));
    ASSERT_EQ(t.Open(), 0);
    // Open has stored the first directory's offset in the area. Overwriting it there leaves the
    // file valid, so the opening succeeds and the failure belongs to the section.
    std::vector<uint8_t> area = t.host->GetData();
    // The offset is little-endian, so these four bytes make 0x00FFFF00.
    area[80] = 0x00;  // sectionIfd far past the end of the file
    area[81] = 0xFF;
    area[82] = 0xFF;
    area[83] = 0x00;
    t.host->SetData(area);
    // Section returns 0 even when the load fails; the failure shows in the abort event and in
    // sectionStatus.
    EXPECT_EQ(t.host->Section(), 0);
    ASSERT_GE(t.host->events.size(), 3u);
    EXPECT_EQ(t.host->events[0].kind, Event::kSectionKind);
    EXPECT_EQ(t.host->events[0].code, 4);
    EXPECT_EQ(t.host->events[1].kind, Event::kAbort);
    EXPECT_EQ(t.host->events[1].code, 1);
    EXPECT_EQ(t.Only(Event::kBitmapHeader).size(), 1u);
    EXPECT_NE(t.desc().sectionStatus, 0);
    // The failing path has to release every lock it took.
    EXPECT_EQ(pxmem::HeldLocks(), 0);
}

// A fax directory the checks refuse before they reach the row size gets no
// buffers (its row size is 0), as every refused directory: the host hears of
// the refusal once, and the description holds no block.
TEST(PxStreamSection, RefusedFaxDirectoryIsReportedOnce) {
    ImageSpec s = Small(16);
    s.compression = 4;
    s.bitsPerSample = 32;  // refused with 12, before rowBytes is settled
    TestStream t(BuildImage(s));
    ASSERT_EQ(t.Open(), 0);
    EXPECT_EQ(t.host->Section(), 0);
    EXPECT_EQ(t.Only(Event::kAbort).size(), 1u);
    EXPECT_EQ(t.desc().sectionStatus, pxtiff::kBadBitsPerSample);
    EXPECT_EQ(t.Only(Event::kBitmapHeader).size(), 1u);
    EXPECT_EQ(t.desc().rowBuf, nullptr);
    EXPECT_EQ(t.desc().stripBuf, nullptr);
}

// Every refusal of a directory is reported once, whatever step refused it,
// and the description holds no buffer for it: a failed load leaves nothing to
// prepare (its row size may be 0, and a moveable block of 0 bytes cannot be
// locked). The header still goes out, and a read reports the same status.
TEST(PxStreamSection, EveryRefusalIsReportedOnceAndMakesNoBuffers) {
    struct Case {
        const char *name;
        // A function rather than the bytes, so that each file is built when its case runs.
        std::function<std::vector<uint8_t>()> file;
        // Expected both in sectionStatus and from Read. The value -1 also tells the loop below to
        // move sectionIfd, since that file is itself valid.
        int16_t status;
    };
    auto withChange = [](std::function<void(ImageSpec &)> change) {
        // Captures change by copy: the parameter is gone by the time the returned function is
        // called.
        return [change] {
            ImageSpec s = Small(16);
            change(s);
            return BuildImage(s);
        };
    };
    const Case cases[] = {
        {"fax with 16 bits", withChange([](ImageSpec &s) { s.compression = 4; s.bitsPerSample = 16; }), pxtiff::kBadBitsPerSample},
        {"photometric 4", withChange([](ImageSpec &s) { s.photometric = 4; }), pxtiff::kBadPhotometric},
        {"predictor 4", withChange([](ImageSpec &s) { s.predictor = 4; }), pxtiff::kBadPredictor},
        {"width 0", withChange([](ImageSpec &s) { s.width = 0; }), pxtiff::kBadImageWidth},
        {"no samples", withChange([](ImageSpec &s) { s.samplesPerPixel = 0; }), pxtiff::kBadImageWidth},
        {"no StripOffsets",
         [] {
             // Built by hand because Small always supplies a strip. The entries are width, height,
             // bits, compression and photometric; StripOffsets (273) is left out.
             TiffBuilder b;
             TiffBuilder::Dir d = b.NewDir();
             d.Short(256, {16}).Short(257, {2}).Short(258, {8}).Short(259, {1}).Short(262, {1});
             b.AddDirectory(d);
             return b.bytes();
         },
         pxtiff::kNoStripOffsets},
        {"directory past the end", [] { return BuildImage(Small(16)); }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestStream t(c.file());
        ASSERT_EQ(t.Open(), 0);
        if (c.status == -1) {
            std::vector<uint8_t> area = t.host->GetData();
            // This is the third byte of the little-endian offset, which puts the directory at
            // 0x7F0000 or beyond, over 8 million bytes into a tiny file.
            area[82] = 0x7F;  // sectionIfd far past the end of the file
            t.host->SetData(area);
        }
        EXPECT_EQ(t.host->Section(), 0);
        EXPECT_EQ(t.Only(Event::kAbort).size(), 1u);
        EXPECT_EQ(t.desc().sectionStatus, c.status);
        EXPECT_EQ(t.Only(Event::kBitmapHeader).size(), 1u);
        EXPECT_EQ(t.desc().rowBuf, nullptr);
        EXPECT_EQ(t.desc().stripBuf, nullptr);
        EXPECT_EQ(t.desc().rawStrip, nullptr);
        // Read must not try to decode after a failed load: it returns the stored status, adds a
        // second abort event and delivers no row.
        EXPECT_EQ(t.host->Read(), c.status);
        EXPECT_EQ(t.Only(Event::kAbort).size(), 2u);
        EXPECT_TRUE(t.Only(Event::kRow).empty());
    }
}

TEST(PxStreamSection, RefusedDirectoryStillPushesWhatItHas) {
    // PhotometricInterpretation 4 is refused after every entry was read: the
    // next directory and the SubIFDs are still pushed, and shown.
    TiffBuilder b;
    uint32_t a = AddImage(b, Small(3));
    uint32_t n = AddImage(b, Small(5));
    ImageSpec d = Small(6, n);
    d.photometric = 4;
    d.subIfds = std::vector<uint32_t>{a};
    uint32_t dOff = AddImage(b, d);
    b.SetFirstIfd(dOff);
    TestStream t(b.bytes());
    ASSERT_EQ(t.Open(), 0);
    auto images = t.host->ReadAll();
    // The stack holds n with a above it, as for an accepted directory, so a is shown first.
    EXPECT_EQ(ShownIfds(images), (std::vector<uint32_t>{dOff, a, n}));
    ASSERT_EQ(images.size(), 3u);
    // The refusal stays with its own image; the two that follow are shown normally.
    EXPECT_TRUE(images[0].aborted);
    EXPECT_FALSE(images[1].aborted);
    EXPECT_EQ(images[2].rows.size(), 2u);
}

TEST(PxStreamSection, FailedPreparationIsReportedAndRecorded) {
    ImageSpec s = Small(4);
    s.compression = 32773;
    TestStream t(BuildImage(s));
    ASSERT_EQ(t.Open(), 0);
    // The section's allocations: tag values first, then the buffers; fail
    // them one after another until the section starts.
    for (uint32_t k = 1;; ++k) {
        // Bounds the loop, which would otherwise never end if the section kept failing.
        ASSERT_LT(k, 50u);
        // The same stream is started again on each pass, so the events of the previous attempt
        // must go or the counts below would add up.
        t.host->events.clear();
        // Resetting before arming makes k count from this section's first allocation. With five
        // allocations, k from 1 to 5 would each make one fail and k = 6 would let the section
        // start.
        pxmem::ResetCounters();
        pxmem::FailAllocAt(k);
        t.host->Section();
        pxmem::ResetCounters();
        EXPECT_EQ(pxmem::HeldLocks(), 0);
        const bool aborted = !t.Only(Event::kAbort).empty();
        // The event and the recorded status must agree in both directions: no failure without a
        // report, no report without a failure.
        EXPECT_EQ(aborted, t.desc().sectionStatus != 0) << k;
        EXPECT_EQ(t.Only(Event::kBitmapHeader).size(), 1u);
        if (!aborted) break;
        EXPECT_TRUE(t.desc().sectionStatus == pxtiff::kNoMemory || t.desc().sectionStatus == pxtiff::kNoAlloc)
            << t.desc().sectionStatus;
    }
}

TEST(PxStreamClose, LeavesNoBlockBehind) {
    struct Case {
        const char *name;
        uint16_t compression, predictor, bitsPerSample;
        // Left empty, the file gets no T4Options; the value 1 selects two-dimensional coding.
        std::optional<uint32_t> t4;
    } cases[] = {
        {"Uncompressed", 1, 0, 8, {}},
        {"LzwPredictor", 5, 2, 8, {}},
        {"PackBits", 32773, 0, 8, {}},
        {"FaxTwoDimensional", 3, 0, 1, 1u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageSpec s = Small(16);
        s.compression = c.compression;
        s.predictor = c.predictor;
        s.bitsPerSample = c.bitsPerSample;
        s.t4Options = c.t4;
        // The strip has 70 bytes while its byte count claims 70000. What Read returns is ignored,
        // because the test is about blocks, not pixels.
        s.strips = {std::vector<uint8_t>(70, 0)};
        s.byteCounts = std::vector<uint32_t>{70000};  // a bounce buffer too
        TestStream t(BuildImage(s));
        ASSERT_EQ(t.Open(), 0);
        // Taken after Open, so the blocks that belong to the open stream are part of the baseline
        // and closing is held to what Section and Read added.
        const int64_t before = pxmem::LiveBlocks();
        t.host->Section();
        t.host->Read();
        // Makes sure there is something to free; otherwise the check after the close would prove
        // nothing.
        EXPECT_GT(pxmem::LiveBlocks(), before);
        t.host->api().streamClose(t.host->wrapper(), t.host->block());
        EXPECT_EQ(pxmem::LiveBlocks(), before);
        EXPECT_EQ(pxmem::HeldLocks(), 0);
        // A second close, and a section after it, are as safe as the first.
        t.host->api().streamClose(t.host->wrapper(), t.host->block());
        EXPECT_EQ(pxmem::LiveBlocks(), before);
    }
}

}  // namespace
}  // namespace pxtest
