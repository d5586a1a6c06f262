// Uncompressed images written by libtiff, shown through the real shared
// library, compared with libtiff's own reading of the same files: rows,
// headers, palettes, and the order of the images of a file.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/differential.h"
#include "tests/support/tiff_builder.h"

#ifdef PXTIFF_HAVE_LIBTIFF
#include <tiffio.h>

namespace {

using pxhost::RecordingHost;
using pxtest::LibtiffImage;
using pxtest::ReadBytes;
using pxtest::Reversed;
using pxtest::WriteSpec;

// A colour map whose high and low bytes differ in every entry, so that a
// palette built from the wrong byte shows.
std::vector<uint16_t> TestColorMap(uint16_t bits) {
    // One entry per pixel value: 1 bit gives 2 colours and a map of 6 values, 8 bits give 256
    // colours and 768 values.
    const size_t n = size_t(1) << bits;
    // The map is planar, as a TIFF ColorMap is: all n values of the first component, then the
    // second, then the third. Colour i, component c is therefore at c * n + i, and
    // ExpectHeaderAndPalette reads it back by the same formula.
    std::vector<uint16_t> map(3 * n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            // The sum wraps modulo 256. The multipliers 37, 59 and 81 are odd, so even with 256
            // entries no high byte repeats within a component, and a palette with shifted or
            // swapped entries shows too.
            uint8_t high = uint8_t(i * (37 + 22 * c) + 11 * c + 3);
            // The low byte equals high ^ 0xDE, so it can never equal the high byte. For i = 1, c =
            // 0 the high byte is 0x28, the low byte 0xF6 and the entry 0x28F6.
            map[c * n + i] = uint16_t(high << 8 | uint8_t(~high ^ 0x21));
        }
    }
    return map;
}

// Takes the bits of a whole pixel, not of one sample. Only photometric 0 and 1 depend on the
// depth: one bit per pixel gives 0x04 where deeper grey gives 0x02, and photometric 0 adds 0x40 to
// either.
uint16_t ExpectedKindFlags(uint16_t photometric, uint32_t bitsPerPixel) {
    switch (photometric) {
    case 0: return bitsPerPixel > 1 ? 0x42 : 0x44;
    case 1: return bitsPerPixel > 1 ? 0x02 : 0x04;  // uncompressed: no 0x40
    case 2: return 0x10;
    case 3: return 0x08;
    default: return 0;
    }
}

// Builds a page that holds both what is to be written and what is expected back. A rps of 0 leaves
// the strip size to libtiff. Pages of one file get different seeds so that a mixed-up image can
// show in its rows.
WriteSpec MakeSpec(uint32_t w, uint32_t h, uint16_t bits, uint16_t spp, uint16_t photometric, uint32_t rps,
                   bool big, uint32_t seed = 1) {
    WriteSpec s;
    s.width = w;
    s.height = h;
    s.bitsPerSample = bits;
    s.samplesPerPixel = spp;
    s.photometric = photometric;
    s.rowsPerStrip = rps;
    s.bigEndian = big;
    // TestPattern is handed the spec itself, so size, depth and sample count must be set before
    // this call. The fill order is still the default here; a test that changes it afterwards keeps
    // these rows in normal bit order.
    s.rows = pxtest::TestPattern(s, seed);
    // For other photometrics the map stays empty, which ExpectHeaderAndPalette takes to mean that
    // no palette may be sent.
    if (photometric == 3) s.colorMap = TestColorMap(bits);
    return s;
}

// Header and palette of one filter image against what was written.
void ExpectHeaderAndPalette(const RecordingHost::Image &img, const WriteSpec &s) {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to its next
    // check.
    ASSERT_TRUE(img.headerSeen);
    const BitmapHeader &h = img.header;
    // Total over the samples: 3 samples of 6 bits make 18, and a palette image has just its index
    // depth.
    const uint32_t bpp = uint32_t(s.bitsPerSample) * s.samplesPerPixel;
    EXPECT_EQ(h.size, 20);
    EXPECT_EQ(h.kindFlags, ExpectedKindFlags(s.photometric, bpp));
    EXPECT_EQ(h.width, s.width);
    EXPECT_EQ(h.height, s.height);
    EXPECT_EQ(h.bandWidth, s.width);
    EXPECT_EQ(h.bandHeight, 1) << "uncompressed rows go out one at a time";
    EXPECT_EQ(h.bitsPerPixel, bpp);
    EXPECT_EQ(h.one, 1);
    EXPECT_EQ(h.reserved1, 0);
    EXPECT_EQ(h.reserved2, 0);
    // An unwanted palette is a failure as well, for example one carried over from an earlier
    // palette page of the same file.
    if (s.colorMap.empty()) {
        EXPECT_FALSE(img.paletteSeen);
        return;
    }
    ASSERT_TRUE(img.paletteSeen);
    // Palette images here have one sample, so bpp equals the bits passed to TestColorMap and n is
    // the same stride that the map was built with.
    const size_t n = size_t(1) << bpp;
    ASSERT_EQ(img.palette.size(), n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            // The 16-bit entry is cut to its high byte, not rounded: 0x28F6 must come out as 0x28.
            ASSERT_EQ(img.palette[i][c], s.colorMap[c * n + i] >> 8) << "colour " << i << " component " << c;
        }
    }
}

// The order in which the images of a file are shown: each one's directory offset.
std::vector<uint64_t> FilterIfds(const std::vector<RecordingHost::Image> &images) {
    std::vector<uint64_t> out;
    for (const auto &img : images) out.push_back(img.ifd);
    return out;
}
std::vector<uint64_t> LibtiffIfds(const std::vector<LibtiffImage> &images) {
    std::vector<uint64_t> out;
    for (const auto &img : images) out.push_back(img.ifdOffset);
    return out;
}

// Writes pages, reads them both ways, and checks every image's rows.
struct Compared {
    std::string path;
    std::vector<uint8_t> bytes;
    // Entry i here and entry i of reference stand for the same image; WriteAndCompare checks that
    // both lists have the same length before it pairs them.
    std::vector<RecordingHost::Image> filter;
    std::vector<LibtiffImage> reference;
};
// Results go out through a pointer because ASSERT macros need a function that returns void. If one
// of them fails, the lists may be left empty or partly filled, so callers check the size of filter
// before they index it.
void WriteAndCompare(const std::vector<WriteSpec> &pages, const std::string &name, Compared *out,
                     uint16_t fileType = PX_FILE_TYPE_TIFF) {
    out->path = pxtest::TempPath("uncompressed/" + name + ".tif");
    std::string why;
    ASSERT_TRUE(pxtest::WriteWithLibtiff(pages, out->path, &why)) << why;
    out->bytes = ReadBytes(out->path);
    ASSERT_TRUE(pxtest::LibtiffImages(out->path, &out->reference, &why)) << why;
    // Only the filter gets the wrapped bytes. libtiff has already read the plain file at path, so
    // one reference serves both forms.
    const std::vector<uint8_t> input = fileType == PX_FILE_TYPE_WRAPPED ? pxtest::WrapTiff(out->bytes) : out->bytes;
    out->filter = pxtest::FilterImages(input, fileType);
    // Must stop here on a mismatch, since the loop below indexes both lists with one counter.
    ASSERT_EQ(out->filter.size(), out->reference.size());
    for (size_t i = 0; i < out->filter.size(); ++i) {
        EXPECT_TRUE(pxtest::SameRows(out->filter[i], out->reference[i])) << "image " << i;
        // The reference offsets come from the plain file, so for wrapped input the filter must
        // still report offsets as they count inside the TIFF, not inside the wrapper.
        EXPECT_EQ(out->filter[i].ifd, out->reference[i].ifdOffset) << "image " << i;
    }
}

// ---------------------------------------------------------------------------
// One image per file: every depth, sample count, photometric and strip size.

struct ImageCase {
    // Becomes part of both the test name and the file name, so it must be unique and use only
    // letters, digits and underscores.
    const char *name;
    uint32_t width, height;
    uint16_t bits, samples, photometric;
    uint32_t rowsPerStrip;  // 0: libtiff's default
};

// Many widths end in the middle of a byte, which tests the row padding: 17 pixels of 1 bit take 3
// bytes with 7 bits spare, and 7 RGB pixels of 6 bits a sample take 126 bits, so 16 bytes with 2
// spare. Strip sizes run from one row to far more than the height, where the whole image is a
// single strip.
const ImageCase kImageCases[] = {
    {"Bilevel_MinIsWhite_Width17", 17, 23, 1, 1, 0, 0},
    {"Bilevel_MinIsBlack_Rps1", 33, 9, 1, 1, 1, 1},
    {"Bilevel_Width8_Rps5", 8, 21, 1, 1, 1, 5},
    {"Grey4_MinIsBlack_Width3", 3, 12, 4, 1, 1, 0},
    {"Grey4_MinIsWhite_Rps7", 29, 30, 4, 1, 0, 7},
    {"Grey6_MinIsBlack_Width11", 11, 19, 6, 1, 1, 3},
    {"Grey6_MinIsWhite_RpsAboveHeight", 40, 8, 6, 1, 0, 1000},
    {"Grey8_MinIsBlack", 64, 40, 8, 1, 1, 0},
    {"Grey8_MinIsWhite_Rps1", 13, 7, 8, 1, 0, 1},
    {"Grey8_RpsEqualsHeight", 50, 17, 8, 1, 1, 17},
    {"Rgb8", 31, 26, 8, 3, 2, 0},
    {"Rgb8_Rps3", 20, 20, 8, 3, 2, 3},
    {"Rgb4_Width5", 5, 14, 4, 3, 2, 9},
    {"Rgb6_Width7", 7, 10, 6, 3, 2, 0},
    {"Rgb1_Width9", 9, 6, 1, 3, 2, 2},
    {"Palette1", 19, 8, 1, 1, 3, 0},
    {"Palette4_Rps1", 15, 12, 4, 1, 3, 1},
    {"Palette6", 21, 13, 6, 1, 3, 5},
    {"Palette8", 70, 33, 8, 1, 3, 11},
    {"Palette8_RpsAboveHeight", 16, 4, 8, 1, 3, 65535},
};

// The second parameter is the byte order, true for big-endian, so each of the 20 cases runs twice.
class UncompressedImage : public ::testing::TestWithParam<std::tuple<ImageCase, bool>> {};

TEST_P(UncompressedImage, RowsHeaderAndPaletteMatchLibtiff) {
    const auto &[c, big] = GetParam();
    WriteSpec page = MakeSpec(c.width, c.height, c.bits, c.samples, c.photometric, c.rowsPerStrip, big);
    Compared r;
    WriteAndCompare({page}, std::string(c.name) + (big ? "_MM" : "_II"), &r);
    // Also ends the test when WriteAndCompare gave up early, before element 0 is used below.
    ASSERT_EQ(r.filter.size(), 1u);
    // libtiff gives back what was written: the reference itself is sound.
    EXPECT_EQ(r.reference[0].rows, page.rows);
    ExpectHeaderAndPalette(r.filter[0], page);
    EXPECT_EQ(r.filter[0].endBreak, PX_BREAK_LAST_IMAGE);
}

INSTANTIATE_TEST_SUITE_P(Libtiff, UncompressedImage,
                         ::testing::Combine(::testing::ValuesIn(kImageCases), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_BigEndian" : "_LittleEndian");
                         });

// ---------------------------------------------------------------------------
// Several images in one file, plain and inside a wrapper file.

class UncompressedFile : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

// The four pages differ in size, depth and photometric, so anything left over from the page before
// would show. The RGB page comes right after the palette page and must arrive without a palette.
TEST_P(UncompressedFile, PagesComeInOrderWithBreaksThreeThenTwo) {
    const auto [big, wrapped] = GetParam();
    std::vector<WriteSpec> pages = {
        MakeSpec(17, 5, 1, 1, 0, 2, big, 1),
        MakeSpec(12, 9, 8, 1, 1, 4, big, 2),
        MakeSpec(9, 7, 4, 1, 3, 0, big, 3),
        MakeSpec(6, 3, 8, 3, 2, 1, big, 4),
    };
    Compared r;
    WriteAndCompare(pages, std::string("pages") + (big ? "_MM" : "_II") + (wrapped ? "_wrapped" : ""), &r,
                    wrapped ? PX_FILE_TYPE_WRAPPED : PX_FILE_TYPE_TIFF);
    ASSERT_EQ(r.filter.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        ExpectHeaderAndPalette(r.filter[i], pages[i]);
        // With four pages, images 0 to 2 end with the next-image break and only image 3 with the
        // last-image break.
        EXPECT_EQ(r.filter[i].endBreak, i + 1 < pages.size() ? PX_BREAK_NEXT_IMAGE : PX_BREAK_LAST_IMAGE);
    }
    // The pages follow the chain of next-directory offsets, as libtiff walks it.
    TIFF *tif = TIFFOpen(r.path.c_str(), "r");
    // Opening in read mode already loads the first directory, so the loop below records an offset
    // before it moves on. Starting with TIFFReadDirectory would lose the first page.
    ASSERT_NE(tif, nullptr);
    std::vector<uint64_t> chain;
    do chain.push_back(TIFFCurrentDirOffset(tif));
    while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    // This walk uses libtiff directly, so the order is confirmed without relying on the
    // LibtiffImages helper.
    EXPECT_EQ(FilterIfds(r.filter), chain);
}

INSTANTIATE_TEST_SUITE_P(Libtiff, UncompressedFile, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "BigEndian" : "LittleEndian") +
                                    (std::get<1>(info.param) ? "_Wrapped1504" : "_Plain1501");
                         });

// ---------------------------------------------------------------------------
// SubIFDs. libtiff writes the SubIFDs entry as type IFD (13); files written by
// other software often use LONG (4). Both name the same directories.

// Rewrites the field type of tag 330 in the first directory.
void SetSubIfdType(std::vector<uint8_t> *b, uint16_t type) {
    // A TIFF starts with "MM" when big-endian and "II" when little-endian, so the first byte
    // settles how all later fields are read.
    const bool big = (*b)[0] == 'M';
    auto u16 = [&](size_t at) { return big ? uint16_t((*b)[at] << 8 | (*b)[at + 1]) : uint16_t((*b)[at + 1] << 8 | (*b)[at]); };
    auto u32 = [&](size_t at) {
        return big ? (uint32_t(u16(at)) << 16 | u16(at + 2)) : (uint32_t(u16(at + 2)) << 16 | u16(at));
    };
    // Classic TIFF layout: the offset of the first directory is the 4-byte value at byte 4. A
    // BigTIFF file would not fit this code.
    const uint32_t ifd = u32(4);
    const uint16_t n = u16(ifd);
    for (uint16_t i = 0; i < n; ++i) {
        // Entries are 12 bytes each after a 2-byte count. With the directory at offset 8, entry 2
        // starts at 8 + 2 + 24 = 34; its tag is there and its type 2 bytes further on.
        size_t e = ifd + 2 + 12u * i;
        // Once found, the type is overwritten in place. IFD and LONG values are both 4 bytes wide,
        // so the count, the values and every offset in the file stay valid. Only the low byte of
        // the type is stored, which is enough for types below 256.
        if (u16(e) != 330) continue;
        (*b)[e + 2] = big ? 0 : uint8_t(type);
        (*b)[e + 3] = big ? uint8_t(type) : 0;
        return;
    }
    ADD_FAILURE() << "no SubIFDs entry";
}

// Directory offsets as libtiff finds them: the first directory's SubIFDs and
// the main chain.
void LibtiffLayout(const std::string &path, std::vector<uint64_t> *mainChain, std::vector<uint64_t> *subIfds) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t n = 0;
    uint64_t *offsets = nullptr;
    // Must come before the walk: TIFFGetField answers for the current directory, here still the
    // first. The array belongs to libtiff, so it is copied before the handle moves on or closes.
    // Without the tag, subIfds is left as it was.
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &n, &offsets)) subIfds->assign(offsets, offsets + n);
    // Offsets are appended, so callers pass empty vectors. The walk follows next-directory links
    // only and does not enter SubIFDs.
    do mainChain->push_back(TIFFCurrentDirOffset(tif));
    while (TIFFReadDirectory(tif));
    TIFFClose(tif);
}

struct SubIfdCase {
    const char *name;
    uint16_t entryType;  // 0: as libtiff wrote it
    bool big;
};
class SubIfds : public ::testing::TestWithParam<SubIfdCase> {};

TEST_P(SubIfds, SubImagesComeLastValueFirstBeforeTheNextDirectory) {
    const SubIfdCase &c = GetParam();
    // D with SubIFDs A and B, then N; each has its own width to be told apart.
    std::vector<WriteSpec> pages = {
        MakeSpec(10, 4, 8, 1, 1, 0, c.big, 1),  // D
        MakeSpec(11, 3, 1, 1, 0, 1, c.big, 2),  // A
        MakeSpec(12, 5, 4, 1, 3, 2, c.big, 3),  // B
        MakeSpec(13, 2, 8, 3, 2, 0, c.big, 4),  // N
    };
    // Makes the two pages written right after D its SubIFDs, while N continues the main chain. The
    // size checks on chain and subs below confirm that layout.
    pages[0].subIfdCount = 2;
    const std::string path = pxtest::TempPath(std::string("uncompressed/subifds_") + c.name + ".tif");
    std::string why;
    ASSERT_TRUE(pxtest::WriteWithLibtiff(pages, path, &why)) << why;
    std::vector<uint8_t> bytes = ReadBytes(path);
    // The change has to reach both readers: libtiff opens the file by path, while the filter is
    // given the bytes in memory.
    if (c.entryType != 0) {
        SetSubIfdType(&bytes, c.entryType);
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        // Closing flushes the buffered data, which must be on disk before LibtiffLayout opens the
        // same path.
        std::fclose(f);
    }
    std::vector<uint64_t> chain, subs;
    LibtiffLayout(path, &chain, &subs);
    ASSERT_EQ(chain.size(), 2u);
    ASSERT_EQ(subs.size(), 2u);
    // The order of a stack onto which N goes first, then A, then B: B comes off first and N last.
    const std::vector<uint64_t> expected = {chain[0], subs[1], subs[0], chain[1]};  // D, B, A, N

    std::vector<LibtiffImage> reference;
    ASSERT_TRUE(pxtest::LibtiffImages(path, &reference, &why)) << why;
    // The reference list must be in this same order, or the row comparison by index below would
    // pair different images.
    ASSERT_EQ(LibtiffIfds(reference), expected);
    std::vector<RecordingHost::Image> filter = pxtest::FilterImages(bytes);
    ASSERT_EQ(FilterIfds(filter), expected);
    // Maps the place in the shown order to the place in pages: the second image shown is B, which
    // is pages[2]. The offset check above has fixed the image count at four, so the index stays in
    // range.
    const size_t page[] = {0, 2, 1, 3};
    for (size_t i = 0; i < filter.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        EXPECT_TRUE(pxtest::SameRows(filter[i], reference[i]));
        ExpectHeaderAndPalette(filter[i], pages[page[i]]);
        EXPECT_EQ(filter[i].endBreak, i + 1 < filter.size() ? PX_BREAK_NEXT_IMAGE : PX_BREAK_LAST_IMAGE);
    }
}

INSTANTIATE_TEST_SUITE_P(Libtiff, SubIfds,
                         ::testing::Values(SubIfdCase{"TypeIfd_LittleEndian", 0, false},
                                           SubIfdCase{"TypeIfd_BigEndian", 0, true},
                                           SubIfdCase{"TypeLong_LittleEndian", 4, false},
                                           SubIfdCase{"TypeLong_BigEndian", 4, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// 25 SubIFDs and a next directory: the pending stack keeps 19 offsets, the
// next directory and the first 18 SubIFDs, and drops the other 7.
TEST(SubIfdStack, NineteenPendingDirectoriesAreKeptTheRestDropped) {
    std::vector<WriteSpec> pages;
    pages.push_back(MakeSpec(8, 2, 8, 1, 1, 0, false, 1));
    pages[0].subIfdCount = 25;
    // The widths 1 to 25 and the seeds 10 to 34 make each SubIFD distinct, so the row check can
    // tell which ones were kept.
    for (uint32_t i = 0; i < 25; ++i) pages.push_back(MakeSpec(1 + i, 1, 8, 1, 1, 0, false, 10 + i));
    pages.push_back(MakeSpec(40, 2, 8, 1, 1, 0, false, 99));
    const std::string path = pxtest::TempPath("uncompressed/subifds_25.tif");
    std::string why;
    ASSERT_TRUE(pxtest::WriteWithLibtiff(pages, path, &why)) << why;
    std::vector<uint64_t> chain, subs;
    LibtiffLayout(path, &chain, &subs);
    ASSERT_EQ(chain.size(), 2u);
    // The tag itself still lists all 25 offsets; the limit applies only when images are taken in
    // turn.
    ASSERT_EQ(subs.size(), 25u);
    std::vector<uint64_t> expected = {chain[0]};
    // The SubIFDs kept are 0 to 17, shown from the last down; 18 to 24 never appear. With the
    // first directory and the next one, 20 images are expected. The counter is signed so that the
    // loop can end below zero.
    for (int i = 17; i >= 0; --i) expected.push_back(subs[size_t(i)]);
    expected.push_back(chain[1]);

    std::vector<LibtiffImage> reference;
    ASSERT_TRUE(pxtest::LibtiffImages(path, &reference, &why)) << why;
    ASSERT_EQ(LibtiffIfds(reference), expected);
    std::vector<RecordingHost::Image> filter = pxtest::FilterImages(ReadBytes(path));
    ASSERT_EQ(FilterIfds(filter), expected);
    for (size_t i = 0; i < filter.size(); ++i) EXPECT_TRUE(pxtest::SameRows(filter[i], reference[i])) << i;
}

// ---------------------------------------------------------------------------
// FillOrder 2. libtiff reverses the bits of every byte it stores under
// FillOrder 2 and reverses them back when it reads, uncompressed or not, at
// every depth. The filter does the same, so its rows are libtiff's, not the
// stored bytes.

class FillOrder2 : public ::testing::TestWithParam<std::tuple<uint16_t, uint16_t, bool>> {};

TEST_P(FillOrder2, UncompressedFillOrder2RowsAreReversed) {
    const auto [bits, samples, big] = GetParam();
    // Eleven rows at 4 rows per strip make strips of 4, 4 and 3 rows, so a short last strip is
    // covered as well.
    WriteSpec page = MakeSpec(27, 11, bits, samples, samples == 3 ? 2 : 1, 4, big, 7);
    // Set after MakeSpec, so page.rows holds the rows in normal bit order and only the stored
    // bytes are reversed.
    page.fillOrder = 2;
    const std::string path = pxtest::TempPath("uncompressed/fillorder2_" + std::to_string(bits) + "x" +
                                              std::to_string(samples) + (big ? "_MM" : "_II") + ".tif");
    std::string why;
    ASSERT_TRUE(pxtest::WriteWithLibtiff({page}, path, &why)) << why;

    // The bytes the file holds, row by row, as libtiff's raw strips give them.
    std::vector<std::vector<uint8_t>> stored;
    {
        TIFF *tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // Bytes per row, rounded up to a whole byte: 27 pixels of 4 bits are 108 bits, so 14
        // bytes.
        const tmsize_t rowSize = TIFFScanlineSize(tif);
        std::vector<uint8_t> strip(size_t(TIFFStripSize(tif)));
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            // Raw reading skips both decoding and bit reversal. The strips can be cut into rows
            // directly only because the data is uncompressed.
            tmsize_t got = TIFFReadRawStrip(tif, s, strip.data(), tmsize_t(strip.size()));
            ASSERT_GT(got, 0);
            // Uses the byte count returned, not the buffer size, because the last strip is
            // shorter: with 14-byte rows the strips hold 56, 56 and 42 bytes.
            for (tmsize_t at = 0; at + rowSize <= got && stored.size() < page.height; at += rowSize)
                stored.emplace_back(strip.begin() + at, strip.begin() + at + rowSize);
        }
        TIFFClose(tif);
    }
    ASSERT_EQ(stored.size(), page.height);
    // Proves that the file really holds reversed bytes, a stored 0x80 for a written 0x01. Without
    // this, the row checks below could pass on a file where there was nothing to undo.
    for (size_t y = 0; y < stored.size(); ++y)
        for (size_t i = 0; i < stored[y].size(); ++i)
            ASSERT_EQ(stored[y][i], Reversed(page.rows[y][i])) << "the file stores reversed bytes: row " << y;

    std::vector<LibtiffImage> reference;
    ASSERT_TRUE(pxtest::LibtiffImages(path, &reference, &why)) << why;
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(reference[0].fillOrder, 2);
    EXPECT_EQ(reference[0].rows, page.rows) << "libtiff undoes the bit order";

    std::vector<RecordingHost::Image> filter = pxtest::FilterImages(ReadBytes(path));
    ASSERT_EQ(filter.size(), 1u);
    // The expected header does not depend on the fill order, so it must be the same as for normal
    // bit order.
    ExpectHeaderAndPalette(filter[0], page);
    EXPECT_EQ(filter[0].rows, page.rows) << "the filter undoes it too";
    EXPECT_TRUE(pxtest::SameRows(filter[0], reference[0]));
}

// At 1 and 4 bits the reversal also changes the order of pixels within a byte; at 8 bits it
// changes only the value of each sample.
INSTANTIATE_TEST_SUITE_P(Libtiff, FillOrder2,
                         ::testing::Values(std::make_tuple(uint16_t{1}, uint16_t{1}, false),
                                           std::make_tuple(uint16_t{4}, uint16_t{1}, false),
                                           std::make_tuple(uint16_t{4}, uint16_t{1}, true),
                                           std::make_tuple(uint16_t{8}, uint16_t{1}, false),
                                           std::make_tuple(uint16_t{8}, uint16_t{1}, true),
                                           std::make_tuple(uint16_t{8}, uint16_t{3}, false)),
                         [](const auto &info) {
                             return "Bits" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == 3 ? "_Rgb" : "") +
                                    (std::get<2>(info.param) ? "_BigEndian" : "_LittleEndian");
                         });

}  // namespace

#else
// Keeps one test in a build without libtiff, so that the report shows a skip with its reason
// instead of silently having no such tests.
TEST(UncompressedLibtiff, NeedsLibtiff) { GTEST_SKIP() << "libtiff was not found: no differential tests"; }
#endif
