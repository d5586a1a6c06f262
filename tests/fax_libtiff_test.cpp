// Fax images (modified Huffman, T.4 one- and two-dimensional, T.6) compared
// row for row with libtiff's decoding: pages written by libtiff in many
// layouts, the fax files of the corpus, damaged data, and positions restored
// inside a fax strip.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/recording_host.h"
#include "support/corpus.h"
#include "support/differential.h"
#include "support/stream_fixture.h"
#include "support/tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<uint8_t>>;
using pxtest::RowsSince;

enum class Page { kText, kWhite, kBlack };

void SetPixel(std::vector<uint8_t> *row, uint32_t x) { (*row)[x / 8] = uint8_t((*row)[x / 8] | (0x80u >> (x % 8))); }

// A page as a fax would carry it, 1 for black (min-is-white): lines of text
// made of strokes, a frame of ruled lines, and a halftone area (an ordered
// dither of a gradient), or a blank or all-black page.
Rows MakePage(uint32_t width, uint32_t height, Page kind, uint32_t seed) {
    const size_t rowBytes = (width + 7) / 8;
    Rows rows(height, std::vector<uint8_t>(rowBytes, 0));
    if (kind == Page::kWhite) return rows;
    if (kind == Page::kBlack) {
        for (auto &row : rows) {
            std::fill(row.begin(), row.end(), 0xFF);
            if (width % 8) row.back() &= uint8_t(0xFF00u >> (width % 8));
        }
        return rows;
    }
    pxtest::WriteSpec text;
    text.width = width;
    text.height = height;
    text.bitsPerSample = 1;
    text.photometric = 0;
    rows = pxtest::TestPattern(text, seed);
    static const uint8_t kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const uint32_t hx0 = width / 2, hx1 = width - width / 8, hy0 = height / 3, hy1 = height / 3 + height / 4;
    for (uint32_t y = 0; y < height; ++y) {
        if (y == 2 || y + 3 == height) {
            for (uint32_t x = 4; x + 4 < width; ++x) SetPixel(&rows[y], x);
        }
        if (y >= 2 && y + 3 <= height) {
            SetPixel(&rows[y], std::min<uint32_t>(4, width - 1));
            if (width > 5) SetPixel(&rows[y], width - 5);
        }
        if (y < hy0 || y >= hy1) continue;
        for (uint32_t x = hx0; x < hx1; ++x) {
            const uint32_t level = (x - hx0) * 17 / std::max<uint32_t>(1, hx1 - hx0);  // 0 to 16
            if (level > kBayer[y % 4][x % 4]) SetPixel(&rows[y], x);
        }
    }
    return rows;
}

struct FaxLayout {
    const char *name;
    uint16_t compression;
    uint32_t t4Options;
    uint32_t width, height, rowsPerStrip;  // rowsPerStrip 0: one strip
    uint16_t fillOrder;
    Page page;
};

pxtest::WriteSpec PageFor(const FaxLayout &l) {
    pxtest::WriteSpec s;
    s.width = l.width;
    s.height = l.height;
    s.bitsPerSample = 1;
    s.samplesPerPixel = 1;
    s.photometric = 0;
    s.compression = l.compression;
    s.t4Options = l.t4Options;
    s.rowsPerStrip = l.rowsPerStrip ? l.rowsPerStrip : l.height;
    s.fillOrder = l.fillOrder;
    s.rows = MakePage(l.width, l.height, l.page, l.width + l.height);
    return s;
}

// Writes the pages with libtiff and gives the file's bytes.
Bytes WriteFile(const std::vector<pxtest::WriteSpec> &pages, const std::string &name, std::string *path) {
    *path = pxtest::TempPath(name + ".tif");
    std::string why;
    EXPECT_TRUE(pxtest::WriteWithLibtiff(pages, *path, &why)) << why;
    Bytes bytes;
    EXPECT_TRUE(pxhost::ReadWholeFile(*path, &bytes, &why)) << why;
    return bytes;
}

void ExpectSameAsLibtiff(const Bytes &bytes, const std::string &path) {
    std::vector<pxtest::LibtiffImage> reference;
    std::string why;
    ASSERT_TRUE(pxtest::LibtiffImages(path, &reference, &why)) << why;
    const auto images = pxtest::FilterImages(bytes);
    ASSERT_EQ(images.size(), reference.size());
    for (size_t i = 0; i < images.size(); ++i) EXPECT_TRUE(pxtest::SameRows(images[i], reference[i])) << path;
}

constexpr uint32_t kAlign = 4;  // T4Options bit 2: fill bits put each EOL's end on a byte boundary

class FaxLayouts : public ::testing::TestWithParam<FaxLayout> {};

TEST_P(FaxLayouts, SameRowsAsLibtiff) {
    const FaxLayout &l = GetParam();
    std::string path;
    const Bytes bytes = WriteFile({PageFor(l)}, std::string("fax_") + l.name, &path);
    ExpectSameAsLibtiff(bytes, path);
}

const FaxLayout kLayouts[] = {
    {"MhText1728", 2, 0, 1728, 300, 0, 1, Page::kText},
    {"MhText2592Strips", 2, 0, 2592, 120, 16, 1, Page::kText},
    {"MhOddWidthFillOrder2", 2, 0, 1001, 90, 7, 2, Page::kText},
    {"MhWhite", 2, 0, 1728, 40, 0, 1, Page::kWhite},
    {"MhBlack", 2, 0, 1731, 40, 0, 1, Page::kBlack},
    {"MhWide", 2, 0, 13001, 40, 8, 1, Page::kText},
    {"T4Text1728", 3, 0, 1728, 300, 0, 1, Page::kText},
    {"T4Aligned2592", 3, kAlign, 2592, 120, 0, 1, Page::kText},
    {"T4OddWidthStripsFillOrder2", 3, 0, 1001, 90, 13, 2, Page::kText},
    {"T4Wide", 3, 0, 13001, 40, 0, 1, Page::kText},
    {"T4WideAligned", 3, kAlign, 12300, 30, 5, 1, Page::kText},
    {"T4White", 3, 0, 1728, 30, 0, 1, Page::kWhite},
    {"T4Black", 3, kAlign, 1725, 30, 0, 1, Page::kBlack},
    {"T4TwoD1728", 3, 1, 1728, 300, 0, 1, Page::kText},
    {"T4TwoDAligned2592", 3, 1 | kAlign, 2592, 150, 0, 1, Page::kText},
    {"T4TwoDOddStripsFillOrder2", 3, 1, 1001, 90, 11, 2, Page::kText},
    {"T4TwoDAlignedStrips", 3, 1 | kAlign, 1728, 100, 9, 1, Page::kText},
    {"T4TwoDWhite", 3, 1, 1728, 30, 0, 1, Page::kWhite},
    {"T4TwoDBlack", 3, 1, 1733, 30, 0, 1, Page::kBlack},
    {"T6Text1728", 4, 0, 1728, 300, 0, 1, Page::kText},
    {"T6Text2592Strips", 4, 0, 2592, 160, 32, 1, Page::kText},
    {"T6OddWidthFillOrder2", 4, 0, 1001, 90, 0, 2, Page::kText},
    {"T6OddWidthStrips", 4, 0, 997, 70, 6, 1, Page::kText},
    {"T6Narrow", 4, 0, 3, 20, 0, 1, Page::kText},
    {"T6White", 4, 0, 1728, 30, 0, 1, Page::kWhite},
    {"T6Black", 4, 0, 1727, 30, 0, 1, Page::kBlack},
};

INSTANTIATE_TEST_SUITE_P(Pages, FaxLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<FaxLayout> &info) { return std::string(info.param.name); });

// Strips large enough that their later rows are decoded from the copy in
// bounceBuf (data at byte 61440 and beyond).
TEST(FaxLargeStrips, RowsFromTheBounceWindow) {
    const FaxLayout layouts[] = {
        {"MhLargeStrip", 2, 0, 2592, 900, 0, 1, Page::kText},
        {"T4LargeStrip", 3, kAlign, 2592, 900, 0, 1, Page::kText},
        {"T4TwoDLargeStrip", 3, 1, 2592, 1400, 0, 1, Page::kText},
        {"T6LargeStrip", 4, 0, 2592, 1600, 0, 2, Page::kText},
    };
    for (const FaxLayout &l : layouts) {
        std::string path;
        const Bytes bytes = WriteFile({PageFor(l)}, std::string("fax_") + l.name, &path);
        EXPECT_GE(pxtest::LargestStrip(path), 65536u) << l.name;
        ExpectSameAsLibtiff(bytes, path);
    }
}

bool IsFax(uint16_t compression) { return compression == 2 || compression == 3 || compression == 4; }

// The fax images of the real files: every one libtiff decodes comes out the same.
TEST(FaxCorpus, SameRowsAsLibtiff) {
    PXTEST_REQUIRE_CORPUS();
    namespace fs = std::filesystem;
    size_t compared = 0;
    for (const auto &entry : fs::directory_iterator(pxtest::CorpusDir())) {
        const std::string path = entry.path().string();
        const std::string name = entry.path().filename().string();
        if (name.rfind("crash-", 0) == 0 || entry.path().extension() == ".md") continue;
        std::vector<pxtest::LibtiffImage> reference;
        std::string why;
        if (!pxtest::LibtiffImages(path, &reference, &why)) continue;
        if (std::none_of(reference.begin(), reference.end(),
                         [](const pxtest::LibtiffImage &r) { return IsFax(r.compression); }))
            continue;
        Bytes bytes;
        ASSERT_TRUE(pxhost::ReadWholeFile(path, &bytes, &why)) << why;
        const auto images = pxtest::FilterImages(bytes);
        std::map<uint64_t, const pxhost::RecordingHost::Image *> byIfd;
        for (const auto &image : images) byIfd[image.ifd] = &image;
        for (const pxtest::LibtiffImage &r : reference) {
            if (!IsFax(r.compression)) continue;
            auto found = byIfd.find(r.ifdOffset);
            ASSERT_NE(found, byIfd.end()) << name << ": the filter did not show directory " << r.ifdOffset;
            EXPECT_TRUE(pxtest::SameRows(*found->second, r)) << name;
            ++compared;
        }
    }
    EXPECT_GE(compared, 15u);
}

// The project's own fax samples (what `pxtiff convert` is shown with).
TEST(FaxSamples, SameRowsAsLibtiff) {
    for (const char *name : {"fax-g3.tif", "fax-g4.tif"}) {
        const std::string path = std::string(PXTIFF_SOURCE_DIR) + "/samples/" + name;
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not made yet";
        Bytes bytes;
        std::string why;
        ASSERT_TRUE(pxhost::ReadWholeFile(path, &bytes, &why)) << why;
        ExpectSameAsLibtiff(bytes, path);
    }
}

// --- damaged data -------------------------------------------------------

// The bit offsets just past each EOL code (eleven 0 bits and a 1) of a strip.
std::vector<uint64_t> EolEnds(const Bytes &data, size_t from, size_t n) {
    std::vector<uint64_t> ends;
    uint32_t zeros = 0;
    for (uint64_t bit = 0; bit < uint64_t(n) * 8; ++bit) {
        const bool one = (data[from + bit / 8] >> (7 - bit % 8)) & 1;
        if (!one) {
            ++zeros;
        } else {
            if (zeros >= 11) ends.push_back(bit + 1);
            zeros = 0;
        }
    }
    return ends;
}

uint32_t FirstStripOffset(const std::string &path, uint32_t *count) {
    TIFF *tif = TIFFOpen(path.c_str(), "rm");
    uint64_t *offsets = nullptr, *counts = nullptr;
    uint32_t offset = 0;
    if (tif && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
        offset = uint32_t(offsets[0]);
        *count = uint32_t(counts[0]);
    }
    if (tif) TIFFClose(tif);
    return offset;
}

// A one-page fax file written by libtiff ("fax_" and the layout's name), its
// rows as libtiff decodes them, and where its first strip lies.
struct WrittenPage {
    std::string path;
    Bytes bytes;
    std::vector<pxtest::LibtiffImage> reference;
    uint32_t strip = 0, stripBytes = 0;
};

void WritePage(const FaxLayout &l, WrittenPage *out) {
    out->bytes = WriteFile({PageFor(l)}, std::string("fax_") + l.name, &out->path);
    std::string why;
    ASSERT_TRUE(pxtest::LibtiffImages(out->path, &out->reference, &why)) << why;
    out->strip = FirstStripOffset(out->path, &out->stripBytes);
    ASSERT_NE(out->strip, 0u);
}

// A few bytes destroyed inside one row's run codes cost that row only: T.4
// finds the next row at its EOL.
TEST(FaxDamage, T4OneDimensionalRowIsResynchronised) {
    WrittenPage w;
    ASSERT_NO_FATAL_FAILURE(WritePage({"T4Damaged", 3, 0, 1728, 120, 0, 1, Page::kText}, &w));
    Bytes bytes = w.bytes;
    const std::vector<uint64_t> eols = EolEnds(bytes, w.strip, w.stripBytes);
    ASSERT_GE(eols.size(), 120u);
    // Row 45 lies in the halftone area: its codes are long enough to damage
    // bytes well clear of both EOLs.
    const uint32_t damaged = 45;
    const uint64_t first = eols[damaged] / 8 + 2, last = (eols[damaged + 1] - 12) / 8 - 2;
    ASSERT_GE(last, first + 2);
    for (uint64_t i = first; i < first + 3; ++i) bytes[w.strip + i] = 0xFF;  // no 0 bit: no EOL can appear

    const auto images = pxtest::FilterImages(bytes);
    ASSERT_EQ(images.size(), 1u);
    const auto &rows = images[0].rows;
    ASSERT_EQ(rows.size(), 120u);
    EXPECT_NE(rows[damaged], w.reference[0].rows[damaged]);
    for (uint32_t y = 0; y < 120; ++y) {
        if (y != damaged) {
            EXPECT_EQ(rows[y], w.reference[0].rows[y]) << "row " << y;
        }
    }
}

// Damaged T.6 data: the image still has all its rows, each of the image's
// size, and the rows before the damage are right.
TEST(FaxDamage, T6DamagedRowStaysWithinTheImage) {
    WrittenPage w;
    ASSERT_NO_FATAL_FAILURE(WritePage({"T6Damaged", 4, 0, 1728, 200, 0, 1, Page::kText}, &w));
    for (uint8_t fill : {0x00, 0xFF, 0x5A}) {
        Bytes bytes = w.bytes;
        const uint32_t at = w.strip + w.stripBytes / 2;
        for (uint32_t i = 0; i < 6; ++i) bytes[at + i] = uint8_t(fill ^ (i * 37));
        const auto images = pxtest::FilterImages(bytes);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_FALSE(images[0].aborted);
        EXPECT_EQ(images[0].readStatus, 0);
        ASSERT_EQ(images[0].rows.size(), 200u);
        for (const auto &row : images[0].rows) EXPECT_EQ(row.size(), 216u);
        for (uint32_t y = 0; y < 20; ++y) EXPECT_EQ(images[0].rows[y], w.reference[0].rows[y]) << "row " << y;
    }
    // The whole strip destroyed: rows come out (blank or damaged), nothing hangs.
    Bytes bytes = w.bytes;
    std::fill(bytes.begin() + w.strip, bytes.begin() + w.strip + w.stripBytes, 0x00);
    const auto images = pxtest::FilterImages(bytes);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].rows.size(), 200u);
}

// A T.6 page whose data ends with the end-of-facsimile block after fewer rows
// than ImageLength: the remaining rows are blank.
TEST(FaxDamage, EndOfFacsimileBlockBlanksTheRest) {
    WrittenPage w;
    ASSERT_NO_FATAL_FAILURE(WritePage({"T6Short", 4, 0, 1728, 60, 0, 1, Page::kText}, &w));
    const Bytes data(w.bytes.begin() + w.strip, w.bytes.begin() + w.strip + w.stripBytes);
    // libtiff ends T.6 data with two EOLs; the directory below claims 100 rows.
    pxtest::TiffBuilder b;
    const uint32_t offset = b.Append(data);
    b.AddDirectory(b.NewDir()
                       .Short(256, {1728})
                       .Short(257, {100})
                       .Short(258, {1})
                       .Short(259, {4})
                       .Short(262, {0})
                       .Long(273, {offset})
                       .Short(278, {100})
                       .Long(279, {w.stripBytes}));
    const auto images = pxtest::FilterImages(b.bytes());
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(images[0].rows.size(), 100u);
    for (uint32_t y = 0; y < 60; ++y) EXPECT_EQ(images[0].rows[y], w.reference[0].rows[y]) << "row " << y;
    for (uint32_t y = 60; y < 100; ++y) EXPECT_EQ(images[0].rows[y], Bytes(216, 0)) << "row " << y;
}

// --- resume -------------------------------------------------------------

// What follows a point of the stream: the rows and the break codes.
struct Onward {
    Rows rows;
    std::vector<int32_t> breaks;
    bool operator==(const Onward &o) const { return rows == o.rows && breaks == o.breaks; }
};
Onward Since(const pxhost::RecordingHost &host, size_t from) {
    Onward o;
    for (size_t i = from; i < host.events.size(); ++i) {
        if (host.events[i].kind == pxhost::Event::kRow) o.rows.push_back(host.events[i].row);
        if (host.events[i].kind == pxhost::Event::kBreak) o.breaks.push_back(host.events[i].code);
    }
    return o;
}

struct ResumeCase {
    const char *name;
    uint16_t compression;
    uint32_t t4Options;
    uint32_t rowsPerStrip;
    uint32_t stopAfter;  // rows delivered before the save
};

class FaxResume : public ::testing::TestWithParam<ResumeCase> {};

// Save inside a strip, read on, and restore: in the same stream (the strip
// held is another one by then), after showing the file's second page (the
// directory is loaded again), and in a stream opened afresh.
TEST_P(FaxResume, InsideAStripGivesTheSameRowsAndBreaks) {
    const ResumeCase &c = GetParam();
    FaxLayout l = {c.name, c.compression, c.t4Options, 1728, 90, c.rowsPerStrip, 1, Page::kText};
    pxtest::WriteSpec first = PageFor(l);
    pxtest::WriteSpec second = first;
    second.height = 20;
    second.rows.resize(20);
    std::reverse(second.rows.begin(), second.rows.end());
    std::string path;
    const Bytes bytes = WriteFile({first, second}, std::string("fax_resume_") + c.name, &path);
    std::vector<pxtest::LibtiffImage> reference;
    std::string why;
    ASSERT_TRUE(pxtest::LibtiffImages(path, &reference, &why)) << why;
    ASSERT_EQ(reference.size(), 2u);

    pxhost::MemoryFile file(bytes);
    pxhost::RecordingHost host(pxhost::LinkedFilterApi());
    ASSERT_EQ(host.Open(file.host()), 0);
    host.Section();
    std::vector<uint8_t> saved;
    ASSERT_NO_FATAL_FAILURE(pxtest::SaveAfterRows(host, c.stopAfter, &saved));

    size_t from = host.events.size();
    ASSERT_EQ(host.Read(), 0);
    const Onward onward = Since(host, from);
    ASSERT_EQ(onward.rows.size(), 90u - c.stopAfter);
    EXPECT_TRUE(onward.rows == Rows(reference[0].rows.begin() + c.stopAfter, reference[0].rows.end()));

    host.Restore(saved);
    from = host.events.size();
    ASSERT_EQ(host.Read(), 0);
    EXPECT_TRUE(Since(host, from) == onward) << "restored in the same stream";

    // Show the second page, then go back into the first.
    host.Section();
    ASSERT_EQ(host.Read(), 0);
    host.Restore(saved);
    from = host.events.size();
    ASSERT_EQ(host.Read(), 0);
    EXPECT_TRUE(Since(host, from) == onward) << "restored after another section";
    host.Close();

    pxhost::MemoryFile again(bytes);
    pxhost::RecordingHost fresh(pxhost::LinkedFilterApi());
    ASSERT_EQ(fresh.Open(again.host()), 0);
    fresh.Section();
    fresh.Restore(saved);
    from = fresh.events.size();
    ASSERT_EQ(fresh.Read(), 0);
    EXPECT_TRUE(Since(fresh, from) == onward) << "restored in a fresh stream";
    fresh.Close();
}

INSTANTIATE_TEST_SUITE_P(Cases, FaxResume,
                         ::testing::Values(ResumeCase{"Mh", 2, 0, 32, 41}, ResumeCase{"T4", 3, 0, 32, 41},
                                           ResumeCase{"T4Aligned", 3, kAlign, 0, 37},
                                           ResumeCase{"T4TwoD", 3, 1, 32, 41},
                                           ResumeCase{"T4TwoDOneStrip", 3, 1 | kAlign, 0, 50},
                                           ResumeCase{"T6", 4, 0, 32, 41}, ResumeCase{"T6OneStrip", 4, 0, 0, 63},
                                           ResumeCase{"T6StripEnd", 4, 0, 30, 30}),
                         [](const ::testing::TestParamInfo<ResumeCase> &info) { return std::string(info.param.name); });

}  // namespace
