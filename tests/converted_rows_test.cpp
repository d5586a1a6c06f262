// Converted images through the real stream routines: a position saved after
// any row of a planar, subsampled, 16-bit or other converted image resumes
// exactly, in the same stream and in a fresh one; what the file cannot supply
// is zeros in the stored samples, never another row.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/recording_host.h"
#include "pxtiff.h"
#include "support/coders.h"
#include "support/differential.h"
#include "support/layout_writer.h"
#include "support/tiff_builder.h"
#include "support/stream_fixture.h"

namespace {

using pxhost::RecordingHost;
using pxtest::LayoutSpec;
using Rows = std::vector<std::vector<uint8_t>>;

std::vector<LayoutSpec> Layouts() {
    std::vector<LayoutSpec> out;
    auto add = [&](const char *name, auto f) {
        LayoutSpec s;
        s.name = name;
        f(s);
        out.push_back(s);
    };
    add("RgbPlanesRaw", [](LayoutSpec &s) { s.spp = 3, s.photometric = 2, s.planar = 2; });
    add("RgbPlanesLzw", [](LayoutSpec &s) { s.spp = 3, s.photometric = 2, s.planar = 2, s.compression = 5; });
    add("Rgba16PlanesPackBits", [](LayoutSpec &s) {
        s.bits = 16, s.spp = 4, s.photometric = 2, s.planar = 2, s.compression = 32773, s.extra = {2};
    });
    add("YCbCr22Raw", [](LayoutSpec &s) { s.spp = 3, s.photometric = 6, s.subH = 2, s.subV = 2; });
    add("YCbCr42Lzw", [](LayoutSpec &s) { s.spp = 3, s.photometric = 6, s.subH = 4, s.subV = 2, s.compression = 5; });
    add("Grey16MmLzw", [](LayoutSpec &s) { s.bits = 16, s.compression = 5, s.big = true; });
    add("Grey12Raw", [](LayoutSpec &s) { s.bits = 12; });
    add("CmykPlanesLzw", [](LayoutSpec &s) { s.spp = 4, s.photometric = 5, s.planar = 2, s.compression = 5; });
    add("Palette2PackBits", [](LayoutSpec &s) { s.bits = 2, s.photometric = 3, s.compression = 32773; });
    return out;
}

class ConvertedResume : public ::testing::TestWithParam<LayoutSpec> {};

// Every row once with a saved position after each, then every position given
// back: the rows from there on are the same, in the same stream and afresh.
TEST_P(ConvertedResume, EveryRowResumesExactly) {
    const LayoutSpec &layout = GetParam();
    const std::vector<uint8_t> bytes = pxtest::WriteLayout(layout);
    pxhost::MemoryFile file(bytes);
    RecordingHost host(pxhost::LinkedFilterApi());
    ASSERT_EQ(host.Open(file.host()), 0);
    host.Section();
    for (const auto &e : host.events) ASSERT_NE(e.kind, pxhost::Event::kAbort) << layout.name << " refused";
    std::vector<std::vector<uint8_t>> saved;
    host.breakResult = [](int32_t) { return 1; };
    Rows all;
    for (uint32_t r = 0; r < layout.height; ++r) {
        const size_t from = host.events.size();
        ASSERT_EQ(host.Read(), 0);
        const Rows got = pxtest::RowsSince(host, from);
        ASSERT_EQ(got.size(), 1u) << "row " << r;
        all.push_back(got[0]);
        saved.push_back(host.Save());
    }
    // A converted row is never the stored bytes: check the rows are not all alike.
    bool varied = false;
    for (const auto &row : all) varied = varied || row != all[0];
    EXPECT_TRUE(varied);

    host.breakResult = nullptr;
    for (uint32_t r = 0; r + 1 < layout.height; ++r) {
        SCOPED_TRACE("saved after row " + std::to_string(r));
        const Rows want(all.begin() + r + 1, all.end());
        host.Restore(saved[r]);
        size_t from = host.events.size();
        ASSERT_EQ(host.Read(), 0);
        EXPECT_EQ(pxtest::RowsSince(host, from), want);

        pxhost::MemoryFile again(bytes);
        RecordingHost fresh(pxhost::LinkedFilterApi());
        ASSERT_EQ(fresh.Open(again.host()), 0);
        fresh.Section();
        fresh.Restore(saved[r]);
        from = fresh.events.size();
        ASSERT_EQ(fresh.Read(), 0);
        EXPECT_EQ(pxtest::RowsSince(fresh, from), want);
        fresh.Close();
    }
    host.Close();
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConvertedResume, ::testing::ValuesIn(Layouts()),
                         [](const auto &info) { return info.param.name; });

// A plane whose strip the tables do not reach (StripOffsets with fewer
// values than the planes need) is zero samples: here RGB planes without the
// blue one show red and green as stored, blue 0, and nothing of another row.
TEST(ConvertedRows, PlaneMissingFromTheStripTableIsZeros) {
    const uint16_t width = 5, height = 3;
    const std::vector<uint8_t> red = pxtest::PatternRows(height, width, 1), green = pxtest::PatternRows(height, width, 2);
    pxtest::TiffBuilder b;
    const uint32_t r = b.Append(red), g = b.Append(green);
    pxtest::TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {width}).Short(257, {height}).Short(258, {8, 8, 8}).Short(259, {1}).Short(262, {2});
    d.Long(273, {r, g}).Short(277, {3}).Short(278, {height}).Long(279, {uint32_t(red.size()), uint32_t(green.size())});
    d.Short(284, {2});
    b.AddDirectory(d);
    const auto images = pxtest::FilterImages(b.bytes());
    ASSERT_EQ(images.size(), 1u);
    ASSERT_FALSE(images[0].aborted);
    EXPECT_EQ(images[0].readStatus, 0);
    ASSERT_EQ(images[0].rows.size(), height);
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> want;
        for (uint32_t x = 0; x < width; ++x) {
            want.push_back(red[y * width + x]);
            want.push_back(green[y * width + x]);
            want.push_back(0);
        }
        EXPECT_EQ(images[0].rows[y], want) << "row " << y;
    }
}

// Tiles: a converted layout whose tile rows are rows of whole pixels is drawn
// (checked against libtiff by the picture oracle); subsampled YCbCr tiles,
// and Predictor 2 on 16-bit tiles, are refused with their cause.
TEST(ConvertedRows, TiledLayoutsAreDrawnOrRefusedAtTheSectionStart) {
    struct Case {
        const char *name;
        uint16_t bits, spp, photometric, compression, predictor;
        std::vector<uint16_t> subsampling;
        int16_t status;
    };
    const Case cases[] = {
        {"YCbCr 2x2 tiles", 8, 3, 6, 1, 1, {2, 2}, 50},
        {"YCbCr 1x1 tiles", 8, 3, 6, 1, 1, {1, 1}, 0},
        // Subsampled blocks stay refused; the 16-bit predictor runs in tiles.
        {"16-bit LZW tiles with the predictor", 16, 1, 1, 5, 2, {}, 0},
        {"12-bit LZW tiles with the predictor", 12, 1, 1, 5, 2, {}, 18},
        {"16-bit LZW tiles", 16, 1, 1, 5, 1, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t tileBytes = 16u * 16u * c.spp * c.bits / 8u;
        const std::vector<uint8_t> raw = pxtest::PatternRows(16, tileBytes / 16, 3);
        const std::vector<uint8_t> data = c.compression == 5 ? pxtest::LzwEncode(raw) : raw;
        pxtest::TiffBuilder b;
        const uint32_t at = b.Append(data);
        pxtest::TiffBuilder::Dir d = b.NewDir();
        d.Short(256, {16}).Short(257, {16}).Short(258, std::vector<uint16_t>(c.spp, c.bits)).Short(259, {c.compression});
        d.Short(262, {c.photometric}).Short(277, {c.spp}).Short(317, {c.predictor});
        d.Short(322, {16}).Short(323, {16}).Long(324, {at}).Long(325, {uint32_t(data.size())});
        if (!c.subsampling.empty()) d.Short(530, c.subsampling);
        b.AddDirectory(d);
        pxhost::MemoryFile file(b.bytes());
        RecordingHost host(pxhost::LinkedFilterApi());
        ASSERT_EQ(host.Open(file.host()), 0);
        host.Section();
        bool aborted = false;
        for (const auto &e : host.events) aborted = aborted || e.kind == pxhost::Event::kAbort;
        EXPECT_EQ(aborted, c.status != 0);
        const size_t from = host.events.size();
        EXPECT_EQ(host.Read(), c.status);
        EXPECT_EQ(pxtest::RowsSince(host, from).size(), c.status == 0 ? 16u : 0u);
        host.Close();
    }
}

}  // namespace
