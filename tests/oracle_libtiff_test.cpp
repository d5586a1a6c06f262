// The comparison with libtiff itself: what it assumes of libtiff holds, and
// it finds the differences it is there to find.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/differential.h"

#ifdef PXTIFF_HAVE_LIBTIFF
#include <tiffio.h>

namespace {

using pxhost::RecordingHost;
using pxtest::LibtiffImage;
using pxtest::ReadBytes;
using pxtest::WriteSpec;

std::vector<std::vector<uint8_t>> RawStrips(const std::string &path) {
    std::vector<std::vector<uint8_t>> strips;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (!tif) return strips;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        std::vector<uint8_t> raw(size_t(TIFFRawStripSize(tif, s)));
        tmsize_t got = TIFFReadRawStrip(tif, s, raw.data(), tmsize_t(raw.size()));
        raw.resize(got > 0 ? size_t(got) : 0);
        strips.push_back(raw);
    }
    TIFFClose(tif);
    return strips;
}

struct FaxCase {
    const char *name;
    uint16_t compression;
    uint32_t t4Options;
};
class FaxPhotometric : public ::testing::TestWithParam<FaxCase> {};

// libtiff codes and decodes fax runs without looking at the photometric
// interpretation: a 1 bit is a black-coded run under min-is-white and
// min-is-black alike. The filter's fax rows hold 1 for black-coded runs too,
// so the rows compare as they are; only the header tells them apart.
TEST_P(FaxPhotometric, FaxRowsAreNotInvertedForMinIsBlack) {
    const FaxCase &c = GetParam();
    WriteSpec page;
    page.width = 203;
    page.height = 40;
    page.bitsPerSample = 1;
    page.compression = c.compression;
    page.t4Options = c.t4Options;
    page.rowsPerStrip = 16;
    page.photometric = 0;
    page.rows = pxtest::TestPattern(page, 5);  // the same bits under both photometrics

    std::vector<std::vector<std::vector<uint8_t>>> raw;
    std::vector<std::vector<RecordingHost::Image>> filter;
    for (uint16_t photometric : {0, 1}) {
        SCOPED_TRACE("photometric " + std::to_string(photometric));
        page.photometric = photometric;
        const std::string path =
            pxtest::TempPath(std::string("oracle/fax_") + c.name + "_" + std::to_string(photometric) + ".tif");
        std::string why;
        ASSERT_TRUE(pxtest::WriteWithLibtiff({page}, path, &why)) << why;
        raw.push_back(RawStrips(path));
        std::vector<LibtiffImage> reference;
        ASSERT_TRUE(pxtest::LibtiffImages(path, &reference, &why)) << why;
        ASSERT_EQ(reference.size(), 1u);
        EXPECT_EQ(reference[0].rows, page.rows) << "libtiff decodes the bits it coded";
        filter.push_back(pxtest::FilterImages(ReadBytes(path)));
        ASSERT_EQ(filter.back().size(), 1u);
        EXPECT_TRUE(pxtest::SameRows(filter.back()[0], reference[0]));
        EXPECT_EQ(filter.back()[0].header.kindFlags, 0x44) << "1 is black";
    }
    EXPECT_EQ(raw[0], raw[1]) << "the coded strips do not depend on the photometric interpretation";
    EXPECT_EQ(filter[0][0].rows, filter[1][0].rows);
}

INSTANTIATE_TEST_SUITE_P(Libtiff, FaxPhotometric,
                         ::testing::Values(FaxCase{"ModifiedHuffman", 2, 0}, FaxCase{"T4OneDimensional", 3, 0},
                                           FaxCase{"T4TwoDimensional", 3, 1}, FaxCase{"T6", 4, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// SameRows names the first difference by row and byte, and checks the header.
TEST(SameRows, ReportsTheFirstDifferenceAndHeaderMismatches) {
    WriteSpec page;
    page.width = 9;
    page.height = 6;
    page.rows = pxtest::TestPattern(page, 3);
    const std::string path = pxtest::TempPath("oracle/same_rows.tif");
    std::string why;
    ASSERT_TRUE(pxtest::WriteWithLibtiff({page}, path, &why)) << why;
    std::vector<LibtiffImage> reference;
    ASSERT_TRUE(pxtest::LibtiffImages(path, &reference, &why)) << why;
    std::vector<RecordingHost::Image> filter = pxtest::FilterImages(ReadBytes(path));
    ASSERT_EQ(filter.size(), 1u);
    ASSERT_TRUE(pxtest::SameRows(filter[0], reference[0]));

    RecordingHost::Image changed = filter[0];
    changed.rows[4][7] ^= 0x10;
    ::testing::AssertionResult r = pxtest::SameRows(changed, reference[0]);
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("row 4 differs at byte 7"), std::string::npos) << r.message();

    changed = filter[0];
    changed.rows.pop_back();
    EXPECT_FALSE(pxtest::SameRows(changed, reference[0]));
    changed = filter[0];
    changed.header.bitsPerPixel = 4;
    EXPECT_FALSE(pxtest::SameRows(changed, reference[0]));
    changed = filter[0];
    changed.aborted = true;
    EXPECT_FALSE(pxtest::SameRows(changed, reference[0]));
}

// The pictures are the same for the same seed, differ for another, and have
// rows of the packed size for their depth with something in every part of them.
TEST(TestPattern, DeterministicAndSizedForEveryDepth) {
    for (uint16_t bits : {1, 4, 6, 8}) {
        for (uint16_t samples : {1, 3}) {
            WriteSpec page;
            page.width = 37;
            page.height = 24;
            page.bitsPerSample = bits;
            page.samplesPerPixel = samples;
            page.photometric = samples == 3 ? 2 : 1;
            const auto a = pxtest::TestPattern(page, 1);
            ASSERT_EQ(a.size(), page.height);
            for (const auto &row : a) ASSERT_EQ(row.size(), (page.width * bits * samples + 7) / 8u);
            EXPECT_EQ(a, pxtest::TestPattern(page, 1));
            EXPECT_NE(a, pxtest::TestPattern(page, 2));
            size_t distinctRows = 0;
            for (size_t y = 1; y < a.size(); ++y) distinctRows += a[y] != a[y - 1];
            EXPECT_GT(distinctRows, a.size() / 4) << bits << " bits x " << samples;
        }
    }
}

}  // namespace

#else
TEST(OracleLibtiff, NeedsLibtiff) { GTEST_SKIP() << "libtiff was not found"; }
#endif
