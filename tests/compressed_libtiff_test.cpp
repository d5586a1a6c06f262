// PackBits and LZW images, with and without the predictor, compared row for
// row with libtiff's decoding: images written by libtiff in many layouts, the
// real files of the corpus, and, through the stream interface, a corrupt
// strip and a position restored inside a strip.
#include <gtest/gtest.h>

#include "tests/support/picture_oracle.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/recording_host.h"
#include "support/coders.h"
#include "support/corpus.h"
#include "support/differential.h"
#include "support/stream_fixture.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<uint8_t>>;
using pxtest::RowsSince;

constexpr uint16_t kLzw = 5;
constexpr uint16_t kPackBits = 32773;

std::vector<uint16_t> GreyRamp(uint16_t bits) {
    // A colour map of 2^bits entries with red, green and blue all different.
    const size_t n = size_t(1) << bits;
    std::vector<uint16_t> map(3 * n);
    for (size_t i = 0; i < n; ++i) {
        map[i] = static_cast<uint16_t>(i * 65535 / (n - 1));
        map[n + i] = static_cast<uint16_t>(65535 - map[i]);
        map[2 * n + i] = static_cast<uint16_t>((i * 7919) & 0xFFFF);
    }
    return map;
}

struct Layout {
    const char *name;
    uint16_t compression;
    uint16_t predictor;
    uint16_t bits, spp, photometric;
    uint32_t width, height, rowsPerStrip;
    bool bigEndian;
    uint16_t fillOrder;
    bool stripOver65535 = false;  // the test also checks that the largest strip is that large
};

pxtest::WriteSpec PageFor(const Layout &l) {
    pxtest::WriteSpec s;
    s.width = l.width;
    s.height = l.height;
    s.bitsPerSample = l.bits;
    s.samplesPerPixel = l.spp;
    s.photometric = l.photometric;
    s.compression = l.compression;
    s.predictor = l.predictor;
    s.rowsPerStrip = l.rowsPerStrip;
    s.fillOrder = l.fillOrder;
    s.bigEndian = l.bigEndian;
    s.rows = pxtest::TestPattern(s, l.width + l.height);
    if (l.photometric == 3) s.colorMap = GreyRamp(l.bits);
    return s;
}

class WrittenByLibtiff : public ::testing::TestWithParam<Layout> {};

TEST_P(WrittenByLibtiff, SameRowsAsLibtiff) {
    const Layout &l = GetParam();
    const std::string path = pxtest::TempPath(std::string("compressed_") + l.name + ".tif");
    std::string why;
    ASSERT_TRUE(pxtest::WriteWithLibtiff({PageFor(l)}, path, &why)) << why;
    if (l.stripOver65535) {
        ASSERT_GT(pxtest::LargestStrip(path), 65535u);
    }
    std::vector<pxtest::LibtiffImage> reference;
    ASSERT_TRUE(pxtest::LibtiffImages(path, &reference, &why)) << why;
    ASSERT_EQ(reference.size(), 1u);
    ASSERT_EQ(reference[0].compression, l.compression);
    Bytes bytes;
    ASSERT_TRUE(pxhost::ReadWholeFile(path, &bytes, &why)) << why;
    const auto images = pxtest::FilterImages(bytes);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_TRUE(pxtest::SameRows(images[0], reference[0]));
    // The rows are the picture that was written, not merely libtiff's reading.
    EXPECT_TRUE(images[0].rows == PageFor(l).rows);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Layouts, WrittenByLibtiff, ::testing::Values(
    //      name                     compr.     pred bits spp ph  width height rps   MM     fill
    Layout{"PackBitsGrey8",          kPackBits, 1,   8,   1,  1,  97,   61,    8,    false, 1},
    Layout{"PackBitsGrey8MM",        kPackBits, 1,   8,   1,  1,  97,   61,    8,    true,  1},
    Layout{"PackBitsPalette8",       kPackBits, 1,   8,   1,  3,  64,   40,    40,   false, 1},
    Layout{"PackBitsRgb8",           kPackBits, 1,   8,   3,  2,  50,   33,    7,    true,  1},
    Layout{"PackBitsBilevel1",       kPackBits, 1,   1,   1,  0,  203,  90,    16,   false, 1},
    Layout{"PackBitsGrey4",          kPackBits, 1,   4,   1,  1,  77,   45,    10,   true,  1},
    Layout{"PackBitsPalette4",       kPackBits, 1,   4,   1,  3,  31,   20,    3,    false, 1},
    Layout{"PackBitsGrey6",          kPackBits, 1,   6,   1,  1,  41,   30,    4,    false, 1},
    Layout{"PackBitsFillOrder2",     kPackBits, 1,   8,   1,  1,  60,   20,    6,    false, 2},
    Layout{"PackBitsOneStrip",       kPackBits, 1,   8,   3,  2,  40,   40,    40,   false, 1},
    Layout{"PackBitsStripOver64K",   kPackBits, 1,   8,   3,  2,  700,  120,   120,  false, 1, true},
    Layout{"LzwGrey8",               kLzw,      1,   8,   1,  1,  97,   61,    8,    false, 1},
    Layout{"LzwGrey8MM",             kLzw,      1,   8,   1,  1,  97,   61,    8,    true,  1},
    Layout{"LzwGrey8Predictor",      kLzw,      2,   8,   1,  1,  97,   61,    8,    false, 1},
    Layout{"LzwGrey8PredictorMM",    kLzw,      2,   8,   1,  1,  97,   61,    8,    true,  1},
    Layout{"LzwPalette8",            kLzw,      1,   8,   1,  3,  64,   40,    9,    true,  1},
    Layout{"LzwPalette8Predictor",   kLzw,      2,   8,   1,  3,  64,   40,    9,    false, 1},
    Layout{"LzwRgb8",                kLzw,      1,   8,   3,  2,  50,   33,    7,    false, 1},
    Layout{"LzwRgb8Predictor",       kLzw,      2,   8,   3,  2,  50,   33,    7,    false, 1},
    Layout{"LzwRgb8PredictorMM",     kLzw,      2,   8,   3,  2,  50,   33,    33,   true,  1},
    Layout{"LzwBilevel1",            kLzw,      1,   1,   1,  0,  203,  90,    16,   false, 1},
    Layout{"LzwGrey4",               kLzw,      1,   4,   1,  1,  77,   45,    10,   true,  1},
    Layout{"LzwPalette4",            kLzw,      1,   4,   1,  3,  31,   20,    3,    false, 1},
    Layout{"LzwGrey6",               kLzw,      1,   6,   1,  1,  41,   30,    4,    true,  1},
    Layout{"LzwFillOrder2",          kLzw,      1,   8,   1,  1,  60,   20,    6,    false, 2},
    Layout{"LzwPredictorFillOrder2", kLzw,      2,   8,   3,  2,  60,   20,    6,    true,  2},
    Layout{"LzwOneStrip",            kLzw,      1,   8,   1,  1,  300,  200,   200,  false, 1},
    Layout{"LzwStripOver64K",        kLzw,      1,   8,   3,  2,  700,  120,   120,  false, 1, true},
    Layout{"LzwPredictorStripOver64K", kLzw,    2,   8,   3,  2,  700,  120,   120,  true,  1, true}),
    [](const ::testing::TestParamInfo<Layout> &info) { return std::string(info.param.name); });
// clang-format on

// libtiff writes no Predictor for PackBits, so this layout is built here:
// each row differenced, then PackBits-coded; the filter undoes the predictor
// for every compressed image.
TEST(PackBitsPredictor, UndoneAfterDecoding) {
    for (uint16_t spp : {uint16_t{1}, uint16_t{3}}) {
        SCOPED_TRACE(spp);
        pxtest::WriteSpec page;
        page.width = 45;
        page.height = 13;
        page.samplesPerPixel = spp;
        page.photometric = spp == 3 ? 2 : 1;
        const Rows rows = pxtest::TestPattern(page, 9);
        const size_t rowBytes = rows[0].size();
        Bytes strip;
        std::vector<uint32_t> sizes;
        for (size_t y = 0; y < rows.size(); y += 5) {  // strips of 5 rows, the last of 3
            Bytes diff;
            for (size_t k = y; k < std::min(rows.size(), y + 5); ++k) {
                Bytes d = rows[k];
                for (size_t i = d.size(); i-- > spp;) d[i] = static_cast<uint8_t>(d[i] - d[i - spp]);
                diff.insert(diff.end(), d.begin(), d.end());
            }
            const Bytes coded = pxtest::PackBitsEncode(diff, rowBytes);
            strip.insert(strip.end(), coded.begin(), coded.end());
            sizes.push_back(static_cast<uint32_t>(coded.size()));
        }
        pxtest::TiffBuilder b(spp == 3);
        const uint32_t data = b.Append(strip);
        std::vector<uint32_t> offsets;
        uint32_t at = data;
        for (uint32_t n : sizes) {
            offsets.push_back(at);
            at += n;
        }
        auto dir = b.NewDir();
        dir.Short(256, {45})
            .Short(257, {13})
            .Short(258, std::vector<uint16_t>(spp, 8))
            .Short(259, {kPackBits})
            .Short(262, {static_cast<uint16_t>(spp == 3 ? 2 : 1)})
            .Long(273, offsets)
            .Short(277, {spp})
            .Short(278, {5})
            .Long(279, sizes)
            .Short(317, {2});
        b.AddDirectory(dir);
        const auto images = pxtest::FilterImages(b.bytes());
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].readStatus, 0);
        EXPECT_TRUE(images[0].rows == rows);
    }
}

// The corpus files with PackBits or LZW strips of 1, 4, 6 or 8 bits.
struct CorpusImage {
    std::string file;
    std::vector<pxtest::LibtiffImage> images;
};

bool Decodable(TIFF *tif) {
    uint16_t compression = 1, bits = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    return (compression == kLzw || compression == kPackBits) && !TIFFIsTiled(tif) &&
           (bits == 1 || bits == 4 || bits == 6 || bits == 8);
}

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> out;
    TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(pxtest::CorpusDir(), ec)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".tif" && ext != ".tiff")) continue;
        const std::string path = entry.path().string();
        TIFF *tif = TIFFOpen(path.c_str(), "rm");
        if (!tif) continue;
        bool any = false;
        do {
            any = any || Decodable(tif);
        } while (!any && TIFFReadDirectory(tif));
        TIFFClose(tif);
        if (any) out.push_back(path);
    }
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    std::sort(out.begin(), out.end());
    return out;
}

// Images of the corpus the filter shows differently from libtiff, by the
// filter's own rules, with the reason.
const std::map<std::string, std::string> &KnownDifferences() {
    static const std::map<std::string, std::string> known = {};
    return known;
}

TEST(Corpus, PackBitsAndLzwFilesMatchLibtiff) {
    PXTEST_REQUIRE_CORPUS();
    const auto files = CorpusFiles();
    ASSERT_FALSE(files.empty()) << "no PackBits or LZW file in " << pxtest::CorpusDir();
    int compared = 0;
    for (const std::string &path : files) {
        const std::string name = std::filesystem::path(path).filename().string();
        SCOPED_TRACE(name);
        std::vector<pxtest::LibtiffImage> reference;
        std::string why;
        const bool libtiffReads = pxtest::LibtiffImages(path, &reference, &why);
        Bytes bytes;
        ASSERT_TRUE(pxhost::ReadWholeFile(path, &bytes, &why)) << why;
        const auto images = pxtest::FilterImages(bytes);
        if (!libtiffReads) continue;  // no reference to compare with
        ASSERT_EQ(images.size(), reference.size());
        for (size_t i = 0; i < images.size(); ++i) {
            const auto &ref = reference[i];
            const bool decodable = (ref.compression == kLzw || ref.compression == kPackBits) &&
                                   (ref.bitsPerSample == 1 || ref.bitsPerSample == 4 || ref.bitsPerSample == 6 ||
                                    ref.bitsPerSample == 8);
            const auto same = pxtest::SameRows(images[i], ref);
            const std::string key = name + "#" + std::to_string(i);
            auto known = KnownDifferences().find(key);
            if (!decodable) continue;
            // Converted rows (separate planes, extra samples, other colour
            // models) are not the stored samples: the picture oracle
            // compares their picture with libtiff's.
            if (pxtest::FilterConverts(bytes, images[i].ifd)) continue;
            if (known != KnownDifferences().end()) {
                EXPECT_FALSE(same) << key << " was listed as differing: " << known->second;
                continue;
            }
            EXPECT_TRUE(same) << key;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

// Old-style LZW (early writers: codes least significant bit first, each
// width one code later than TIFF's), told apart per strip by its first bytes
// (00, then a byte whose low bit is set) as libtiff tells it. Strips with
// every code width and every kind of Clear cycle (the table full, at 3839
// and 3838 codes, and short cycles) come out as libtiff's.
TEST(OldStyleLzw, DecodesLikeLibtiff) {
    struct Case {
        const char *name;
        uint16_t spp, predictor;
    };
    const Case cases[] = {{"Grey", 1, 1}, {"RgbPredictor", 3, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pxtest::WriteSpec page;
        page.width = 700;
        page.height = 96;
        page.samplesPerPixel = c.spp;
        const uint16_t rps = 24;
        // Gradients with a little noise: strings of many lengths, and enough
        // codes per strip that the cycles reach 12-bit codes.
        const size_t rowBytes = size_t(page.width) * c.spp;
        Rows rows(page.height, Bytes(rowBytes));
        uint32_t noise = 77;
        for (size_t y = 0; y < rows.size(); ++y)
            for (size_t i = 0; i < rowBytes; ++i) {
                noise = noise * 1103515245u + 12345u;
                rows[y][i] = static_cast<uint8_t>(i / 5 + y * 2 + ((noise >> 16) & 7));
            }
        // Each strip: its rows (as differences with the predictor), then
        // coded old-style or TIFF-style with a given Clear interval.
        struct StripKind {
            bool oldStyle;
            uint32_t clearAfter;
        };
        // (libtiff takes the kind of an image's first strip for the rest, so
        // every strip here is old-style.)
        const StripKind kinds[4] = {{true, 3838}, {true, 3837}, {true, 300}, {true, 1}};
        pxtest::TiffBuilder b;
        std::vector<uint32_t> offsets, sizes;
        for (int s = 0; s < 4; ++s) {
            Bytes data;
            for (size_t y = s * rps; y < (s + 1) * size_t(rps); ++y) {
                Bytes row = rows[y];
                if (c.predictor == 2)
                    for (size_t i = rowBytes; i-- > c.spp;) row[i] = static_cast<uint8_t>(row[i] - row[i - c.spp]);
                data.insert(data.end(), row.begin(), row.end());
            }
            const auto codes = pxtest::LzwCodes(data, kinds[s].clearAfter);
            const Bytes strip = kinds[s].oldStyle ? pxtest::LzwPackOldStyle(codes) : pxtest::LzwPack(codes);
            if (kinds[s].oldStyle) {
                ASSERT_EQ(strip[0], 0x00);
                ASSERT_EQ(strip[1] & 1, 1);
            }
            // Enough codes that the cycles reach 12-bit codes.
            if (kinds[s].clearAfter > 3000) {
                ASSERT_GT(codes.size(), 4000u);
            }
            offsets.push_back(b.Append(strip));
            sizes.push_back(static_cast<uint32_t>(strip.size()));
        }
        auto dir = b.NewDir();
        dir.Short(256, {static_cast<uint16_t>(page.width)}).Short(257, {static_cast<uint16_t>(page.height)});
        dir.Short(258, std::vector<uint16_t>(c.spp, 8)).Short(259, {kLzw}).Short(262, {uint16_t(c.spp == 3 ? 2 : 1)});
        dir.Long(273, offsets).Short(277, {c.spp}).Short(278, {rps}).Long(279, sizes);
        if (c.predictor == 2) dir.Short(317, {2});
        b.AddDirectory(dir);
        const std::string path = pxtest::TempPath(std::string("old_style_lzw_") + c.name + ".tif");
        {
            FILE *f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(b.bytes().data(), 1, b.bytes().size(), f);
            std::fclose(f);
        }
        std::vector<pxtest::LibtiffImage> reference;
        std::string why;
        ASSERT_TRUE(pxtest::LibtiffImages(path, &reference, &why)) << why;
        ASSERT_EQ(reference.size(), 1u);
        EXPECT_TRUE(reference[0].rows == rows);  // libtiff reads both kinds

        const auto images = pxtest::FilterImages(b.bytes());
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].readStatus, 0);
        EXPECT_TRUE(pxtest::SameRows(images[0], reference[0]));
        std::remove(path.c_str());
    }
}

TEST(Stream, CorruptLzwStripCostsOnlyThatStrip) {
    // Three strips of 8 rows; the middle one needs a 13-bit code.
    const uint16_t width = 500, rps = 8;
    pxtest::WriteSpec page;
    page.width = width;
    page.height = 24;
    const Rows rows = pxtest::TestPattern(page, 4);
    auto stripOf = [&](size_t first) {
        Bytes data;
        for (size_t y = first; y < first + rps; ++y) data.insert(data.end(), rows[y].begin(), rows[y].end());
        return pxtest::LzwEncode(data);
    };
    std::vector<uint16_t> corrupt = {pxtest::kLzwClear};
    for (int i = 0; i < 3838; ++i) corrupt.push_back(static_cast<uint16_t>(i & 0xFF));
    const Bytes strips[3] = {stripOf(0), pxtest::LzwPack(corrupt), stripOf(16)};

    pxtest::TiffBuilder b;
    std::vector<uint32_t> offsets, sizes;
    for (const Bytes &strip : strips) {
        offsets.push_back(b.Append(strip));
        sizes.push_back(static_cast<uint32_t>(strip.size()));
    }
    auto dir = b.NewDir();
    dir.Short(256, {width}).Short(257, {24}).Short(258, {8}).Short(259, {kLzw}).Short(262, {1});
    dir.Long(273, offsets).Short(277, {1}).Short(278, {rps}).Long(279, sizes);
    b.AddDirectory(dir);

    pxhost::MemoryFile file(b.bytes());
    pxhost::RecordingHost host(pxhost::LinkedFilterApi());
    ASSERT_EQ(host.Open(file.host()), 0);
    host.Section();
    size_t from = host.events.size();
    EXPECT_EQ(host.Read(), 2001);
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back().kind, pxhost::Event::kAbort);
    EXPECT_EQ(host.events.back().code, 1);
    const Rows first = RowsSince(host, from);
    ASSERT_EQ(first.size(), 8u);
    EXPECT_TRUE(first == Rows(rows.begin(), rows.begin() + 8));

    // Reading on: the failed strip's rows are what its buffer held (the
    // strip before, untouched by the refused stream), the next strip decodes.
    from = host.events.size();
    EXPECT_EQ(host.Read(), 0);
    const Rows rest = RowsSince(host, from);
    ASSERT_EQ(rest.size(), 16u);
    EXPECT_TRUE(Rows(rest.begin(), rest.begin() + 8) == Rows(rows.begin(), rows.begin() + 8));
    EXPECT_TRUE(Rows(rest.begin() + 8, rest.end()) == Rows(rows.begin() + 16, rows.end()));
    host.Close();
}

struct ResumeCase {
    const char *name;
    uint16_t compression, predictor;
};

class Resume : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(Resume, InsideAStripGivesTheSameRows) {
    const ResumeCase &c = GetParam();
    pxtest::WriteSpec page;
    page.width = 70;
    page.height = 40;
    page.samplesPerPixel = 3;
    page.photometric = 2;
    page.compression = c.compression;
    page.predictor = c.predictor;
    page.rowsPerStrip = 16;
    page.rows = pxtest::TestPattern(page, 11);
    const std::string path = pxtest::TempPath(std::string("resume_") + c.name + ".tif");
    std::string why;
    ASSERT_TRUE(pxtest::WriteWithLibtiff({page}, path, &why)) << why;
    Bytes bytes;
    ASSERT_TRUE(pxhost::ReadWholeFile(path, &bytes, &why)) << why;

    // Stop after row 21, the sixth row of the second strip, and save there.
    pxhost::MemoryFile file(bytes);
    pxhost::RecordingHost host(pxhost::LinkedFilterApi());
    ASSERT_EQ(host.Open(file.host()), 0);
    host.Section();
    std::vector<uint8_t> saved;
    ASSERT_NO_FATAL_FAILURE(pxtest::SaveAfterRows(host, 22, &saved));

    size_t from = host.events.size();
    ASSERT_EQ(host.Read(), 0);
    const Rows onward = RowsSince(host, from);
    ASSERT_EQ(onward.size(), 18u);
    EXPECT_TRUE(onward == Rows(page.rows.begin() + 22, page.rows.end()));

    // Back to the saved position in the same stream...
    host.Restore(saved);
    from = host.events.size();
    ASSERT_EQ(host.Read(), 0);
    EXPECT_TRUE(RowsSince(host, from) == onward);
    host.Close();

    // ...and in a stream opened afresh.
    pxhost::MemoryFile again(bytes);
    pxhost::RecordingHost fresh(pxhost::LinkedFilterApi());
    ASSERT_EQ(fresh.Open(again.host()), 0);
    fresh.Section();  // the recording host learns the row length from the header
    fresh.Restore(saved);
    from = fresh.events.size();
    ASSERT_EQ(fresh.Read(), 0);
    EXPECT_TRUE(RowsSince(fresh, from) == onward);
    fresh.Close();
}

INSTANTIATE_TEST_SUITE_P(Cases, Resume,
                         ::testing::Values(ResumeCase{"PackBits", kPackBits, 1}, ResumeCase{"Lzw", kLzw, 1},
                                           ResumeCase{"LzwPredictor", kLzw, 2}),
                         [](const ::testing::TestParamInfo<ResumeCase> &info) { return std::string(info.param.name); });

}  // namespace
