// Tiled images: files tiled by libtiff's tiffcp (tile sizes that do not
// divide the image, every compression the filter reads, both byte orders)
// compared row for row with libtiff's own decoding of the tiles; hand-made
// tiles libtiff's tools cannot write (widths that are no multiple of 16, the
// tile tables under the strip tags); positions restored at every row, in the
// same stream and in a fresh one; tile tags that do not fit together; damaged
// tiles; and the corpus's tiled files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/recording_host.h"
#include "interface/rows_unread.h"
#include "support/corpus.h"
#include "support/coders.h"
#include "support/differential.h"
#include "support/picture_oracle.h"
#include "support/stream_fixture.h"
#include "support/tiff_builder.h"
#include "tiff/status.h"

#ifdef PXTIFF_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<std::vector<uint8_t>>;
using pxhost::RecordingHost;
using pxtest::RowsSince;

// ---------------------------------------------------------------------------
// Hand-made tiled files.

// The bits [bit, bit + n) of a row, packed from the first bit of the result.
Bytes TakeBits(const Bytes &row, uint64_t bit, uint64_t n) {
    Bytes out(size_t((n + 7) / 8), 0);
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t s = bit + i;
        if (s / 8 < row.size() && ((row[size_t(s / 8)] >> (7 - s % 8)) & 1u)) out[size_t(i / 8)] |= uint8_t(0x80u >> (i % 8));
    }
    return out;
}

enum class Tables { kTileTags, kStripTags };

struct TiledSpec {
    uint16_t width = 37, height = 21, bits = 8, samples = 1, photometric = 1;
    uint32_t tileWidth = 16, tileLength = 16;
    uint16_t compression = 1;  // 1, 5 (LZW) or 32773 (PackBits)
    Tables tables = Tables::kTileTags;
    bool bigEndian = false;
    Rows rows;  // the image, height rows packed as stored
};

// Every tile of the image (edge tiles padded with zeros), in file order.
std::vector<Bytes> MakeTiles(const TiledSpec &s) {
    const uint32_t bpp = uint32_t(s.bits) * s.samples;
    const size_t tileRow = (size_t(s.tileWidth) * bpp + 7) / 8;
    std::vector<Bytes> tiles;
    for (uint32_t y = 0; y < s.height; y += s.tileLength) {
        for (uint32_t x = 0; x < s.width; x += s.tileWidth) {
            Bytes tile(tileRow * s.tileLength, 0);
            const uint32_t pixels = std::min<uint32_t>(s.tileWidth, s.width - x);
            for (uint32_t r = 0; r < s.tileLength && y + r < s.height; ++r) {
                const Bytes part = TakeBits(s.rows[y + r], uint64_t(x) * bpp, uint64_t(pixels) * bpp);
                std::copy(part.begin(), part.end(), tile.begin() + std::ptrdiff_t(r * tileRow));
            }
            if (s.compression == 32773) tile = pxtest::PackBitsEncode(tile, tileRow);
            if (s.compression == 5) tile = pxtest::LzwEncode(tile);
            tiles.push_back(tile);
        }
    }
    return tiles;
}

// The directory of a tiled image, the tiles appended first; `tune` may change
// the entries before the directory is written.
template <typename Tune>
Bytes BuildTiled(const TiledSpec &s, const std::vector<Bytes> &tiles, Tune tune) {
    pxtest::TiffBuilder b(s.bigEndian);
    std::vector<uint32_t> offsets, counts;
    for (const Bytes &t : tiles) {
        offsets.push_back(b.Append(t));
        counts.push_back(uint32_t(t.size()));
    }
    pxtest::TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {s.width}).Short(257, {s.height});
    d.Short(258, std::vector<uint16_t>(s.samples, s.bits)).Short(259, {s.compression}).Short(262, {s.photometric});
    d.Short(277, {s.samples});
    const bool stripTags = s.tables == Tables::kStripTags;
    d.Long(322, {s.tileWidth}).Long(323, {s.tileLength});
    d.Long(stripTags ? 273 : 324, offsets).Long(stripTags ? 279 : 325, counts);
    tune(d, offsets, counts);
    b.AddDirectory(d);
    return b.bytes();
}
Bytes BuildTiled(const TiledSpec &s) {
    return BuildTiled(s, MakeTiles(s), [](pxtest::TiffBuilder::Dir &, std::vector<uint32_t> &, std::vector<uint32_t> &) {});
}

Rows Pattern(uint16_t width, uint16_t height, uint16_t bits, uint16_t samples, uint32_t seed) {
    pxtest::WriteSpec page;
    page.width = width;
    page.height = height;
    page.bitsPerSample = bits;
    page.samplesPerPixel = samples;
    page.photometric = samples == 3 ? 2 : 1;
    Rows rows = pxtest::TestPattern(page, seed);
    // The bits past the width are 0, as the filter assembles rows.
    const uint32_t tail = uint32_t(width) * bits * samples % 8;
    if (tail != 0)
        for (auto &row : rows) row.back() &= uint8_t(0xFF00u >> tail);
    return rows;
}

// One stream over the bytes: the section's status as the filter holds it,
// the rows of the first image, and the status of the read.
struct Shown {
    int16_t sectionStatus = 0;
    bool aborted = false;
    int16_t readStatus = 0;
    uint16_t bandHeight = 0;
    Rows rows;
    uint32_t rowsUnread = 0;
};

Shown Show(const Bytes &bytes) {
    Shown out;
    pxtest::TestStream s(bytes);
    EXPECT_EQ(s.Open(), 0);
    s.host->Section();
    out.sectionStatus = s.desc().sectionStatus;
    out.aborted = !s.Only(pxhost::Event::kAbort).empty();
    for (const auto &e : s.Only(pxhost::Event::kBitmapHeader)) out.bandHeight = e.header.bandHeight;
    out.readStatus = s.host->Read();
    // A row that failed is tried again once, as a host may.
    if (out.readStatus != 0 && out.readStatus != 1 && !out.aborted) s.host->Read();
    out.rows = RowsSince(*s.host);
    out.rowsUnread = pxtiff::RowsUnread(s.sb());
    EXPECT_EQ(pxmem::HeldLocks(), 0);
    s.host->Close();
    return out;
}

// ---------------------------------------------------------------------------
// Hand-made tiles: sizes libtiff's writer refuses, both tables, both byte
// orders, each compression; the rows are the image the tiles were cut from.

struct HandCase {
    const char *name;
    uint16_t width, height, bits, samples;
    uint32_t tileWidth, tileLength;
    uint16_t compression;
    Tables tables;
    bool bigEndian;
};

class HandMadeTiles : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandMadeTiles, GiveTheImageTheyWereCutFrom) {
    const HandCase &c = GetParam();
    TiledSpec s;
    s.width = c.width;
    s.height = c.height;
    s.bits = c.bits;
    s.samples = c.samples;
    s.photometric = c.samples == 3 ? 2 : 1;
    s.tileWidth = c.tileWidth;
    s.tileLength = c.tileLength;
    s.compression = c.compression;
    s.tables = c.tables;
    s.bigEndian = c.bigEndian;
    s.rows = Pattern(c.width, c.height, c.bits, c.samples, c.width * 3 + c.tileWidth);
    const Bytes bytes = BuildTiled(s);
    const Shown shown = Show(bytes);
    ASSERT_EQ(shown.sectionStatus, 0) << pxtiff::StatusMessage(shown.sectionStatus);
    EXPECT_EQ(shown.readStatus, 0);
    EXPECT_EQ(shown.bandHeight, std::min<uint32_t>(c.tileLength, c.height));
    EXPECT_EQ(shown.rowsUnread, 0u);
    ASSERT_EQ(shown.rows.size(), s.rows.size());
    for (size_t y = 0; y < s.rows.size(); ++y) ASSERT_EQ(shown.rows[y], s.rows[y]) << "row " << y;

#ifdef PXTIFF_HAVE_LIBTIFF
    // libtiff reads the same tiles (it accepts sizes that are no multiple of
    // 16 when reading, and strip tags holding the tables of tiles).
    const std::string path = pxtest::TempPath(std::string("tiles/hand_") + c.name + ".tif");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    std::vector<pxtest::LibtiffImage> reference;
    std::string why;
    ASSERT_TRUE(pxtest::LibtiffImages(path, &reference, &why)) << why;
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(reference[0].rows, s.rows);
#endif
}

const HandCase kHandCases[] = {
    {"Grey8_16x16", 37, 21, 8, 1, 16, 16, 1, Tables::kTileTags, false},
    {"Grey8_StripTags", 37, 21, 8, 1, 16, 16, 1, Tables::kStripTags, true},
    {"Grey8_StripTags_PackBits", 37, 21, 8, 1, 16, 16, 32773, Tables::kStripTags, false},
    {"Rgb8_Width5", 23, 9, 8, 3, 5, 4, 1, Tables::kTileTags, true},
    {"Rgb8_Width5_Lzw", 23, 9, 8, 3, 5, 4, 5, Tables::kTileTags, false},
    {"Bilevel_Width12", 45, 19, 1, 1, 12, 7, 1, Tables::kTileTags, false},
    {"Bilevel_Width3_PackBits", 29, 10, 1, 1, 3, 3, 32773, Tables::kTileTags, true},
    {"Grey4_Width3", 17, 11, 4, 1, 3, 5, 1, Tables::kTileTags, false},
    {"Grey4_Width3_Lzw", 17, 11, 4, 1, 3, 5, 5, Tables::kTileTags, true},
    {"Grey6_Width7", 20, 6, 6, 1, 7, 4, 1, Tables::kTileTags, false},
    {"OneTileLargerThanTheImage", 10, 7, 8, 3, 32, 48, 5, Tables::kTileTags, false},
    {"OnePixelTiles", 5, 4, 8, 1, 1, 1, 32773, Tables::kTileTags, false},
};

INSTANTIATE_TEST_SUITE_P(Tiles, HandMadeTiles, ::testing::ValuesIn(kHandCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Tile tags that do not fit together, and layouts the tile walk refuses.

struct MisfitCase {
    const char *name;
    int16_t status;
    uint16_t compression;
    uint16_t samples;
    // Changes the directory: entries added after the built ones replace them.
    void (*tune)(pxtest::TiffBuilder::Dir &d, std::vector<uint32_t> &offsets, std::vector<uint32_t> &counts);
};

const MisfitCase kMisfits[] = {
    {"TileWidthZero", pxtiff::kBadTileTags, 1, 1, [](auto &d, auto &, auto &) { d.Long(322, {0}); }},
    {"TileLengthZero", pxtiff::kBadTileTags, 5, 1, [](auto &d, auto &, auto &) { d.Short(323, {0}); }},
    {"TileWidthAbove65535", pxtiff::kBadTileTags, 1, 1, [](auto &d, auto &, auto &) { d.Long(322, {65536 + 16}); }},
    {"TileLengthMissing", pxtiff::kBadTileTags, 1, 1,
     [](auto &d, auto &, auto &) {
         d.entries.erase(std::remove_if(d.entries.begin(), d.entries.end(), [](const auto &e) { return e.tag == 323; }),
                         d.entries.end());
     }},
    {"TooFewOffsets", pxtiff::kBadTileTags, 1, 1,
     [](auto &d, auto &offsets, auto &) { d.Long(324, {offsets.begin(), offsets.end() - 1}); }},
    {"TooFewByteCounts", pxtiff::kBadTileTags, 32773, 1,
     [](auto &d, auto &, auto &counts) { d.Long(325, {counts.begin(), counts.begin() + 2}); }},
    {"NoOffsets", pxtiff::kBadTileTags, 1, 1,
     [](auto &d, auto &, auto &) {
         d.entries.erase(std::remove_if(d.entries.begin(), d.entries.end(), [](const auto &e) { return e.tag == 324; }),
                         d.entries.end());
     }},
    {"CompressedWithoutByteCounts", pxtiff::kBadTileTags, 5, 1,
     [](auto &d, auto &, auto &) {
         d.entries.erase(std::remove_if(d.entries.begin(), d.entries.end(), [](const auto &e) { return e.tag == 325; }),
                         d.entries.end());
     }},
    // Separate planes need the tiles of every plane: tables of one plane's
    // tiles are too short.
    {"SeparatePlanesWithOnePlanesTables", pxtiff::kBadTileTags, 1, 3, [](auto &d, auto &, auto &) { d.Short(284, {2}); }},
    {"FaxCoded", pxtiff::kTiledFax, 4, 1, [](auto &d, auto &, auto &) { d.Short(259, {4}); }},
    // A tile tag whose values are of no type it can have is kept unreadable
    // and refused as a tile tag, not as a value that cannot be converted.
    {"TileWidthAsText", pxtiff::kBadTileTags, 1, 1, [](auto &d, auto &, auto &) { d.Ascii(322, "16"); }},
    {"TileOffsetsAsRationals", pxtiff::kBadTileTags, 5, 1,
     [](auto &d, auto &offsets, auto &) {
         std::vector<std::pair<uint32_t, uint32_t>> rationals;
         for (uint32_t o : offsets) rationals.push_back({o, 1});
         d.Rational(324, rationals);
     }},
    {"TileRowOf65536BytesOrMore", pxtiff::kBadImageWidth, 1, 3, [](auto &d, auto &, auto &) { d.Long(322, {21856}); }},
    // What fits: stored tiles need no byte counts; one sample in separate
    // planes is one plane; offsets as SHORT values are converted.
    {"StoredWithoutByteCounts", pxtiff::kOk, 1, 1,
     [](auto &d, auto &, auto &) {
         d.entries.erase(std::remove_if(d.entries.begin(), d.entries.end(), [](const auto &e) { return e.tag == 325; }),
                         d.entries.end());
     }},
    {"OneSampleSeparatePlanes", pxtiff::kOk, 5, 1, [](auto &d, auto &, auto &) { d.Short(284, {2}); }},
    {"ShortOffsets", pxtiff::kOk, 1, 1,
     [](auto &d, auto &offsets, auto &) {
         std::vector<uint16_t> shorts(offsets.begin(), offsets.end());
         d.Short(324, shorts);
     }},
};

class TileMisfits : public ::testing::TestWithParam<MisfitCase> {};

// A later entry for the same tag replaces an earlier one, so the cases add
// entries to a sound directory.
TEST_P(TileMisfits, GetTheirStatusAtTheSectionStart) {
    const MisfitCase &c = GetParam();
    TiledSpec s;
    s.samples = c.samples;
    s.photometric = c.samples == 3 ? 2 : 1;
    s.compression = c.compression == 4 ? 1 : c.compression;
    s.rows = Pattern(s.width, s.height, s.bits, s.samples, 9);
    const Bytes bytes = BuildTiled(s, MakeTiles(s), c.tune);
    const Shown shown = Show(bytes);
    EXPECT_EQ(shown.sectionStatus, c.status) << pxtiff::StatusMessage(shown.sectionStatus);
    if (c.status != pxtiff::kOk) {
        EXPECT_TRUE(shown.aborted);
        EXPECT_EQ(shown.readStatus, c.status);
        EXPECT_TRUE(shown.rows.empty());
    } else {
        EXPECT_FALSE(shown.aborted);
        EXPECT_EQ(shown.readStatus, 0);
        EXPECT_EQ(shown.rows, s.rows);
    }
    EXPECT_STRNE(pxtiff::StatusMessage(c.status), "unknown status");
}

INSTANTIATE_TEST_SUITE_P(Tiles, TileMisfits, ::testing::ValuesIn(kMisfits),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Damaged tiles.

TEST(DamagedTiles, AStoredTilePastTheEndOfTheFileIsZerosAndCounted) {
    TiledSpec s;
    s.rows = Pattern(s.width, s.height, s.bits, s.samples, 4);
    // 3 x 2 tiles; tile 4 (second band, middle) lies past the end of the file.
    const Bytes bytes = BuildTiled(s, MakeTiles(s), [](auto &d, auto &offsets, auto &) {
        offsets[4] = 0x7FFFFFF0u;
        d.Long(324, offsets);
    });
    const Shown shown = Show(bytes);
    ASSERT_EQ(shown.sectionStatus, 0);
    EXPECT_EQ(shown.readStatus, 0);
    ASSERT_EQ(shown.rows.size(), s.rows.size());
    Rows want = s.rows;
    for (uint32_t y = 16; y < s.height; ++y) std::fill(want[y].begin() + 16, want[y].begin() + 32, 0);
    EXPECT_EQ(shown.rows, want);
    EXPECT_EQ(shown.rowsUnread, s.height - 16u);
}

TEST(DamagedTiles, ACorruptLzwTileFailsItsBandOnceAndShowsZeros) {
    TiledSpec s;
    s.compression = 5;
    s.width = 150;
    s.height = 70;
    s.tileWidth = s.tileLength = 64;  // room for the 3838 codes below
    s.rows = Pattern(s.width, s.height, s.bits, s.samples, 6);
    std::vector<Bytes> tiles = MakeTiles(s);
    // Tile 1: a code stream that needs a 13-bit code.
    std::vector<uint16_t> corrupt = {pxtest::kLzwClear};
    for (int i = 0; i < 3838; ++i) corrupt.push_back(static_cast<uint16_t>(i & 0xFF));
    tiles[1] = pxtest::LzwPack(corrupt);
    const Bytes bytes = BuildTiled(s, tiles, [](auto &, auto &, auto &) {});

    pxhost::MemoryFile file(bytes);
    RecordingHost host(pxhost::LinkedFilterApi());
    ASSERT_EQ(host.Open(file.host()), 0);
    host.Section();
    EXPECT_EQ(host.Read(), pxtiff::kLzwCorrupt);
    EXPECT_TRUE(RowsSince(host).empty());
    EXPECT_EQ(host.Read(), 0);  // the band is held as decoded: the rest comes out
    const Rows rows = RowsSince(host);
    ASSERT_EQ(rows.size(), s.rows.size());
    Rows want = s.rows;
    for (uint32_t y = 0; y < 64; ++y) std::fill(want[y].begin() + 64, want[y].begin() + 128, 0);
    EXPECT_EQ(rows, want);
    host.Close();
}

TEST(DamagedTiles, ACompressedTileCutShortByTheEndOfTheFile) {
    TiledSpec s;
    s.compression = 32773;
    s.rows = Pattern(s.width, s.height, s.bits, s.samples, 8);
    const std::vector<Bytes> tiles = MakeTiles(s);
    // The last tile is written just before the directory: its byte count
    // runs far past the end of the file.
    const Bytes longer = BuildTiled(s, tiles, [](auto &d, auto &, auto &counts) {
        counts.back() = 0x40000000u;
        d.Long(325, counts);
    });
    const Shown shown = Show(longer);
    ASSERT_EQ(shown.sectionStatus, 0);
    EXPECT_EQ(shown.readStatus, 0);
    // The tile's data is all there (the directory follows it), so its rows
    // decode whole; what the count claims beyond the file is not read.
    EXPECT_EQ(shown.rows, s.rows);
}

// ---------------------------------------------------------------------------
// Memory: what a tiled image takes is a band, a tile and the compressed
// bytes the file holds; more than kMaxBufferBytes for one buffer is refused.

struct Claim {
    const char *name;
    uint16_t width, height, samples, compression;
    uint32_t tileWidth, tileLength;
    uint64_t allowedBytes;
    bool refused;
};

class TileClaims : public ::testing::TestWithParam<Claim> {};

TEST_P(TileClaims, TakeNoMoreThanABandATileAndWhatTheFileHolds) {
    const Claim &c = GetParam();
    // A few bytes for every tile of the first band; every count claims 4 GB.
    pxtest::TiffBuilder b;
    const uint32_t across = (c.width + c.tileWidth - 1) / c.tileWidth;
    const uint32_t down = (c.height + c.tileLength - 1) / c.tileLength;
    const uint32_t data = b.Append(Bytes(64, 0x80));
    std::vector<uint32_t> offsets(size_t(across) * down, data), counts(size_t(across) * down, 0xFFFFFFFFu);
    auto d = b.NewDir();
    d.Short(256, {c.width}).Short(257, {c.height}).Short(258, std::vector<uint16_t>(c.samples, 8));
    d.Short(259, {c.compression}).Short(262, {uint16_t(c.samples == 3 ? 2 : 1)}).Short(277, {c.samples});
    d.Long(322, {c.tileWidth}).Long(323, {c.tileLength}).Long(324, offsets).Long(325, counts);
    b.AddDirectory(d);

    const int64_t blocks = pxmem::LiveBlocks();
    pxhost::MemoryFile file(b.bytes());
    RecordingHost host(pxhost::LinkedFilterApi());
    host.breakResult = [](int32_t) { return 1; };  // one row
    const int64_t before = pxmem::LiveBytes();
    pxmem::ResetPeakBytes();
    ASSERT_EQ(host.Open(file.host()), 0);
    host.Section();
    bool aborted = false;
    for (const auto &e : host.events) aborted |= e.kind == pxhost::Event::kAbort;
    const int16_t status = host.Read();
    const int64_t peak = pxmem::PeakBytes() - before;
    host.Close();
    EXPECT_EQ(pxmem::LiveBlocks(), blocks);
    EXPECT_LE(uint64_t(peak), c.allowedBytes);
    EXPECT_EQ(aborted, c.refused);
    EXPECT_EQ(status, c.refused ? pxtiff::kNoMemory : pxtiff::kOk);
    EXPECT_EQ(RowsSince(host).size(), c.refused ? 0u : 1u);
}

constexpr uint64_t kMiB = 1024 * 1024;
const Claim kClaims[] = {
    // A band of 4112 rows of 65535 bytes passes 256 MiB (4096 rows do not).
    {"band_past_the_limit", 65535, 65535, 1, 32773, 4096, 4112, 1 * kMiB, true},
    // Tiles of 65520 x 65520: a tile of 4 GB.
    {"tile_of_4gb", 65535, 65535, 1, 1, 65520, 65520, 1 * kMiB, true},
    // LZW keeps a table of fixed size beside the tile buffer, whatever the
    // tile's size: a band and a tile of 3 MiB each take little more than 6 MiB.
    {"lzw_table_does_not_grow_with_the_tile", 1024, 1024, 3, 5, 1024, 1024, 7 * kMiB, false},
    // 16-row bands of a 65535-pixel-wide image: a band of 1 MiB, a tile of
    // 4 KiB, and no more compressed bytes than the file has, however much
    // the counts claim.
    {"wide_bands_4gb_counts", 65535, 32, 1, 32773, 256, 16, 2 * kMiB, false},
    {"lzw_wide_bands_4gb_counts", 65535, 32, 1, 5, 256, 16, 2 * kMiB, false},
    {"stored_wide_bands", 65535, 32, 1, 1, 256, 16, 2 * kMiB, false},
};

INSTANTIATE_TEST_SUITE_P(Tiles, TileClaims, ::testing::ValuesIn(kClaims),
                         [](const auto &info) { return std::string(info.param.name); });

#ifdef PXTIFF_HAVE_LIBTIFF

// ---------------------------------------------------------------------------
// Files tiled by tiffcp.

std::string Quoted(const std::string &s) { return "'" + s + "'"; }

// tiffcp with the options, from src to dst; false with its output.
bool Tiffcp(const std::string &options, const std::string &src, const std::string &dst, std::string *why) {
    const std::string log = dst + ".log";
    const std::string cmd = "tiffcp " + options + " " + Quoted(src) + " " + Quoted(dst) + " > " + Quoted(log) + " 2>&1";
    if (std::system(cmd.c_str()) == 0) return true;
    Bytes out;
    std::string error;
    pxhost::ReadWholeFile(log, &out, &error);
    *why = cmd + ": " + std::string(out.begin(), out.end());
    return false;
}

bool IsTiledFile(const std::string &path) {
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return false;
    const bool tiled = TIFFIsTiled(tif);
    TIFFClose(tif);
    return tiled;
}

// Strip images written by libtiff, the sources tiffcp tiles; each test writes
// its own (the tests may run at the same time).
std::string GeneratedSource(const std::string &kind, const std::string &testName) {
    pxtest::WriteSpec page;
    if (kind == "grey8") page.width = 101, page.height = 67;
    if (kind == "rgb8") page.width = 75, page.height = 50, page.samplesPerPixel = 3, page.photometric = 2;
    if (kind == "grey4") page.width = 53, page.height = 37, page.bitsPerSample = 4;
    if (kind == "bilevel") page.width = 90, page.height = 33, page.bitsPerSample = 1, page.photometric = 0;
    if (kind == "palette8") {
        page.width = 60, page.height = 45, page.photometric = 3;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i) page.colorMap.push_back(uint16_t((i * (c + 1) * 257) & 0xFFFF));
    }
    page.rows = pxtest::TestPattern(page, page.width);
    const std::string path = pxtest::TempPath("tiles/source_" + testName + ".tif");
    std::string why;
    EXPECT_TRUE(pxtest::WriteWithLibtiff({page}, path, &why)) << why;
    return path;
}

struct TiffcpCase {
    std::string source;  // "samples/<file>" or a generated kind
    uint32_t tileWidth, tileLength;
    std::string compression;  // none, lzw, lzw:2, packbits
    bool bigEndian;
    std::string name;
};

std::vector<TiffcpCase> TiffcpCases() {
    std::vector<TiffcpCase> cases;
    const struct {
        const char *source;
        bool eightBit;
    } sources[] = {{"samples/grey-lzw.tif", true},     {"samples/rgb-lzw.tif", true},
                   {"samples/palette.tif", true},      {"samples/grey-packbits.tif", true},
                   {"samples/two-pages.tif", false},   {"samples/fax-g4.tif", false},
                   {"grey8", true},                    {"rgb8", true},
                   {"palette8", true},                 {"grey4", false},
                   {"bilevel", false}};
    const std::pair<uint32_t, uint32_t> sizes[] = {{16, 16}, {48, 32}, {112, 80}};
    for (const auto &src : sources) {
        for (const auto &size : sizes) {
            for (const char *comp : {"none", "lzw", "lzw:2", "packbits"}) {
                if (std::string(comp) == "lzw:2" && !src.eightBit) continue;
                for (bool big : {false, true}) {
                    std::string name = std::string(src.source) + "_" + std::to_string(size.first) + "x" +
                                       std::to_string(size.second) + "_" + comp + (big ? "_MM" : "_II");
                    for (char &ch : name)
                        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                    cases.push_back({src.source, size.first, size.second, comp, big, name});
                }
            }
        }
    }
    return cases;
}

class TiledByTiffcp : public ::testing::TestWithParam<TiffcpCase> {};

TEST_P(TiledByTiffcp, SameRowsAsLibtiff) {
    const TiffcpCase &c = GetParam();
    const std::string src = c.source.rfind("samples/", 0) == 0 ? std::string(PXTIFF_SOURCE_DIR) + "/" + c.source
                                                               : GeneratedSource(c.source, c.name);
    const std::string dst = pxtest::TempPath("tiles/" + c.name + ".tif");
    std::string why;
    ASSERT_TRUE(Tiffcp("-t -w " + std::to_string(c.tileWidth) + " -l " + std::to_string(c.tileLength) + " -c " +
                           c.compression + (c.bigEndian ? " -B" : " -L"),
                       src, dst, &why))
        << why;
    ASSERT_TRUE(IsTiledFile(dst));
    std::vector<pxtest::LibtiffImage> reference;
    ASSERT_TRUE(pxtest::LibtiffImages(dst, &reference, &why)) << why;
    const std::vector<RecordingHost::Image> images = pxtest::FilterImages(pxtest::ReadBytes(dst));
    ASSERT_EQ(images.size(), reference.size());
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_TRUE(pxtest::SameRows(images[i], reference[i])) << "image " << i;
        EXPECT_EQ(images[i].header.bandHeight, std::min<uint32_t>(c.tileLength, reference[i].height));
    }
}

INSTANTIATE_TEST_SUITE_P(Tiffcp, TiledByTiffcp, ::testing::ValuesIn(TiffcpCases()),
                         [](const auto &info) { return info.param.name; });

// Converted layouts tiled by tiffcp: separate planes (each plane's band of
// tiles decoded into its own buffer), 16-bit samples with the predictor,
// every codec the build has, tile sizes that do not divide the image, both
// byte orders. The picture a host draws is libtiff's, and the rows are those
// of the file tiffcp read (strips, or the corpus's own tiles in planes).

std::string Corpus(const std::string &name) { return pxtest::CorpusDir() + "/" + name; }

struct ConvertedTiffcpCase {
    const char *name;
    const char *source;  // "s:" a sample, "c:" a corpus file
    const char *options;
    uint16_t compression;
};

const ConvertedTiffcpCase kConvertedTiffcp[] = {
    {"rgb8_planes_none_II", "s:rgb-lzw.tif", "-t -w 32 -l 16 -p separate -c none -L", 1},
    {"rgb8_planes_none_MM", "s:rgb-lzw.tif", "-t -w 48 -l 32 -p separate -c none -B", 1},
    {"rgb8_planes_lzw_pred_MM", "s:rgb-lzw.tif", "-t -w 16 -l 48 -p separate -c lzw:2 -B", 5},
    {"rgb8_planes_packbits_II", "s:rgb-lzw.tif", "-t -w 112 -l 16 -p separate -c packbits -L", 32773},
    {"rgb8_planes_zip_pred_II", "s:rgb-lzw.tif", "-t -w 48 -l 32 -p separate -c zip:2 -L", 8},
    {"rgb8_planes_zstd_MM", "s:rgb-lzw.tif", "-t -w 32 -l 32 -p separate -c zstd -B", 50000},
    {"rgb8_planes_lzma_II", "s:rgb-lzw.tif", "-t -w 16 -l 16 -p separate -c lzma -L", 34925},
    {"rgb16_zip_pred_II", "c:tiff_16bit_RGB.tiff", "-t -w 48 -l 32 -c zip:2 -L", 8},
    {"rgb16_zip_pred_MM", "c:tiff_16bit_RGB.tiff", "-t -w 32 -l 16 -c zip:2 -B", 8},
    // (tiffcp changes the planes of 8-bit samples only and cannot copy the
    // corpus's 16-bit planes: those are TiledCorpus.SeparatePlanes...)
    {"grey16_zip_pred_II", "c:16bit.cropped.tif", "-t -w 48 -l 32 -c zip:2 -L", 8},
    {"grey16_zip_pred_MM", "c:16bit.cropped.tif", "-t -w 16 -l 16 -c zip:2 -B", 8},
    {"grey16_zstd_pred_MM", "c:16bit.cropped.tif", "-t -w 32 -l 48 -c zstd:2 -B", 50000},
    {"grey16_lzw_pred_II", "c:16bit.cropped.tif", "-t -w 48 -l 16 -c lzw:2 -L", 5},
};

class ConvertedTiledByTiffcp : public ::testing::TestWithParam<ConvertedTiffcpCase> {};

TEST_P(ConvertedTiledByTiffcp, LookAsLibtiffDrawsThemAndGiveTheStripsRows) {
    const ConvertedTiffcpCase &c = GetParam();
    if (c.compression != 1 && pxtiff::FindDecoder(c.compression) == nullptr)
        GTEST_SKIP() << "this build has no decoder for " << c.compression;
    if (c.source[0] == 'c') PXTEST_REQUIRE_CORPUS();
    const std::string src = c.source[0] == 's' ? std::string(PXTIFF_SOURCE_DIR) + "/samples/" + (c.source + 2)
                                               : Corpus(c.source + 2);
    const std::string dst = pxtest::TempPath(std::string("tiles/converted_") + c.name + ".tif");
    std::string why;
    ASSERT_TRUE(Tiffcp(c.options, src, dst, &why)) << why;
    ASSERT_TRUE(IsTiledFile(dst));
    const Bytes bytes = pxtest::ReadBytes(dst);
    const auto images = pxtest::FilterImages(bytes);
    const auto strips = pxtest::FilterImages(pxtest::ReadBytes(src));
    ASSERT_FALSE(images.empty());
    ASSERT_EQ(images.size(), strips.size());
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const auto &img = images[i];
        ASSERT_FALSE(img.aborted);
        ASSERT_EQ(img.readStatus, 0) << pxtiff::StatusMessage(img.readStatus);
        EXPECT_TRUE(pxtest::FilterConverts(bytes, static_cast<uint32_t>(img.ifd)));
        EXPECT_EQ(img.header.bitsPerPixel, strips[i].header.bitsPerPixel);
        EXPECT_TRUE(img.rows == strips[i].rows);
        pxtest::Picture ours, theirs;
        ASSERT_TRUE(pxtest::DrawHostPicture(img.header, img.palette, img.rows, &ours, &why)) << why;
        // libtiff's RGBA interface refuses some separate-plane tiles it
        // stores uncompressed itself (TIFFReadRGBAImageOriented fails); the
        // rows of the strips they were cut from are the check there.
        if (!pxtest::LibtiffRgba(dst, img.ifd, &theirs, &why)) {
            EXPECT_EQ(c.compression, 1) << why;
            continue;
        }
        // 16-bit samples are rounded to 8 bits where libtiff drops the low byte.
        const bool wide = std::string(c.name).find("16_") != std::string::npos;
        EXPECT_TRUE(pxtest::SamePicture(ours, theirs, wide ? 1 : 0));
    }
    std::remove(dst.c_str());
}

INSTANTIATE_TEST_SUITE_P(Tiffcp, ConvertedTiledByTiffcp, ::testing::ValuesIn(kConvertedTiffcp),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Positions: saved after every row of a two-page tiled file, restored in the
// same stream (after reading on) and in a fresh stream that shows another
// page first, so the directory is loaded and prepared again.

TEST(TiledResume, EveryRowResumesExactlyInTheSameAndInAFreshStream) {
    std::vector<pxtest::WriteSpec> pages(2);
    for (size_t p = 0; p < 2; ++p) {
        pages[p].width = 70;
        pages[p].height = 40;
        pages[p].samplesPerPixel = 3;
        pages[p].photometric = 2;
        pages[p].rows = pxtest::TestPattern(pages[p], 11 + uint32_t(p));
    }
    const std::string src = pxtest::TempPath("tiles/resume_source.tif");
    const std::string dst = pxtest::TempPath("tiles/resume_tiled.tif");
    std::string why;
    ASSERT_TRUE(pxtest::WriteWithLibtiff(pages, src, &why)) << why;
    ASSERT_TRUE(Tiffcp("-t -w 32 -l 16 -c lzw:2", src, dst, &why)) << why;
    const Bytes bytes = pxtest::ReadBytes(dst);

    // The whole file once: page 1's rows, then page 2's.
    Rows all;
    {
        pxhost::MemoryFile file(bytes);
        RecordingHost host(pxhost::LinkedFilterApi());
        ASSERT_EQ(host.Open(file.host()), 0);
        for (const auto &img : host.ReadAll()) all.insert(all.end(), img.rows.begin(), img.rows.end());
        host.Close();
    }
    ASSERT_EQ(all.size(), 80u);
    EXPECT_TRUE(Rows(all.begin(), all.begin() + 40) == pages[0].rows);
    EXPECT_TRUE(Rows(all.begin() + 40, all.end()) == pages[1].rows);

    for (size_t page = 0; page < 2; ++page) {
        for (size_t k = 1; k < 40; ++k) {
            SCOPED_TRACE("page " + std::to_string(page + 1) + ", after row " + std::to_string(k));
            const Rows onward(pages[page].rows.begin() + std::ptrdiff_t(k), pages[page].rows.end());
            pxhost::MemoryFile file(bytes);
            RecordingHost host(pxhost::LinkedFilterApi());
            ASSERT_EQ(host.Open(file.host()), 0);
            if (page == 1) {
                host.Section();
                ASSERT_EQ(host.Read(), 0);  // page 1 whole; its end pops page 2
            }
            host.Section();
            std::vector<uint8_t> saved;
            const size_t before = RowsSince(host).size();
            ASSERT_NO_FATAL_FAILURE(pxtest::SaveAfterRows(host, before + k, &saved));
            size_t from = host.events.size();
            ASSERT_EQ(host.Read(), 0);
            EXPECT_TRUE(RowsSince(host, from) == onward);
            host.Restore(saved);
            from = host.events.size();
            ASSERT_EQ(host.Read(), 0);
            EXPECT_TRUE(RowsSince(host, from) == onward);
            host.Close();

            // A fresh stream that shows page 1 first (same row length), then
            // is given the saved position.
            pxhost::MemoryFile again(bytes);
            RecordingHost fresh(pxhost::LinkedFilterApi());
            ASSERT_EQ(fresh.Open(again.host()), 0);
            fresh.Section();
            if (page == 0) {
                ASSERT_EQ(fresh.Read(), 0);  // page 1 whole, then page 2 is loaded
                fresh.Section();
            }
            fresh.Restore(saved);
            from = fresh.events.size();
            ASSERT_EQ(fresh.Read(), 0);
            EXPECT_TRUE(RowsSince(fresh, from) == onward);
            fresh.Close();
        }
    }
}

// The same for converted tiles: separate planes (each plane's band) and
// 16-bit samples with the predictor, positions saved after every row.
TEST(TiledResume, ConvertedTilesResumeAtEveryRow) {
    const struct {
        const char *name, *source, *options;
        uint16_t compression;
    } cases[] = {
        {"planes_zip_pred", "s:rgb-lzw.tif", "-t -w 48 -l 32 -p separate -c zip:2 -L", 8},
        {"planes_lzw", "s:rgb-lzw.tif", "-t -w 112 -l 48 -p separate -c lzw -B", 5},
        {"grey16_zip_pred", "c:16bit.cropped.tif", "-t -w 48 -l 16 -c zip:2 -B", 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (pxtiff::FindDecoder(c.compression) == nullptr) continue;
        if (c.source[0] == 'c' && !pxtest::HaveCorpus()) continue;
        const std::string src = c.source[0] == 's' ? std::string(PXTIFF_SOURCE_DIR) + "/samples/" + (c.source + 2)
                                                   : Corpus(c.source + 2);
        const std::string dst = pxtest::TempPath(std::string("tiles/resume_") + c.name + ".tif");
        std::string why;
        ASSERT_TRUE(Tiffcp(c.options, src, dst, &why)) << why;
        const Bytes bytes = pxtest::ReadBytes(dst);
        const auto images = pxtest::FilterImages(bytes);
        ASSERT_EQ(images.size(), 1u);
        const Rows &all = images[0].rows;
        ASSERT_FALSE(all.empty());
        ASSERT_TRUE(all == pxtest::FilterImages(pxtest::ReadBytes(src))[0].rows);
        for (size_t k = 1; k < all.size(); ++k) {
            SCOPED_TRACE("after row " + std::to_string(k));
            const Rows onward(all.begin() + std::ptrdiff_t(k), all.end());
            pxhost::MemoryFile file(bytes);
            RecordingHost host(pxhost::LinkedFilterApi());
            ASSERT_EQ(host.Open(file.host()), 0);
            host.Section();
            std::vector<uint8_t> saved;
            ASSERT_NO_FATAL_FAILURE(pxtest::SaveAfterRows(host, k, &saved));
            size_t from = host.events.size();
            ASSERT_EQ(host.Read(), 0);
            ASSERT_TRUE(RowsSince(host, from) == onward);
            host.Restore(saved);
            from = host.events.size();
            ASSERT_EQ(host.Read(), 0);
            ASSERT_TRUE(RowsSince(host, from) == onward);
            host.Close();

            pxhost::MemoryFile again(bytes);
            RecordingHost fresh(pxhost::LinkedFilterApi());
            ASSERT_EQ(fresh.Open(again.host()), 0);
            fresh.Section();
            fresh.Restore(saved);
            from = fresh.events.size();
            ASSERT_EQ(fresh.Read(), 0);
            ASSERT_TRUE(RowsSince(fresh, from) == onward);
            fresh.Close();
        }
        std::remove(dst.c_str());
    }
}

// ---------------------------------------------------------------------------
// The corpus's tiled files.

TEST(TiledCorpus, RawTilesAreLibtiffs) {
    PXTEST_REQUIRE_CORPUS();
    const std::string path = Corpus("tiff_tiled_raw.tif");
    std::vector<pxtest::LibtiffImage> reference;
    std::string why;
    ASSERT_TRUE(pxtest::LibtiffImages(path, &reference, &why)) << why;
    const auto images = pxtest::FilterImages(pxtest::ReadBytes(path));
    ASSERT_EQ(images.size(), reference.size());
    for (size_t i = 0; i < images.size(); ++i) EXPECT_TRUE(pxtest::SameRows(images[i], reference[i]));
}

// Tiles in separate planes (8-bit RGB stored and LZW, 16-bit RGB): each
// plane's band decoded on its own and interleaved; the picture a host draws
// is libtiff's.
TEST(TiledCorpus, SeparatePlanesLookAsLibtiffDrawsThem) {
    PXTEST_REQUIRE_CORPUS();
    for (const char *file : {"tiff_tiled_planar_raw.tif", "tiff_tiled_planar_lzw.tiff", "tiff_tiled_planar_16bit_RGB.tiff"}) {
        SCOPED_TRACE(file);
        const auto images = pxtest::FilterImages(pxtest::ReadBytes(Corpus(file)));
        ASSERT_EQ(images.size(), 1u);
        const auto &img = images[0];
        ASSERT_FALSE(img.aborted);
        ASSERT_EQ(img.readStatus, 0) << pxtiff::StatusMessage(img.readStatus);
        pxtest::Picture ours, theirs;
        std::string why;
        ASSERT_TRUE(pxtest::DrawHostPicture(img.header, img.palette, img.rows, &ours, &why)) << why;
        ASSERT_TRUE(pxtest::LibtiffRgba(Corpus(file), img.ifd, &theirs, &why)) << why;
        EXPECT_TRUE(pxtest::SamePicture(ours, theirs, 0));
    }
}

// JPEG tiles (YCbCr, taken as RGB by the JPEG library, with the JPEGTables
// the tiles share) come out as libtiff's rows; a build without JPEG starts
// the section and fails the first row with 1.
TEST(TiledCorpus, JpegTilesAreLibtiffsRows) {
    PXTEST_REQUIRE_CORPUS();
    for (const char *file : {"tiff_tiled_ycbcr_jpeg_1x1_sampling.tif", "tiff_tiled_ycbcr_jpeg_2x2_sampling.tif"}) {
        SCOPED_TRACE(file);
        if (pxtiff::FindDecoder(7) == nullptr) {
            const Shown shown = Show(pxtest::ReadBytes(Corpus(file)));
            EXPECT_EQ(shown.sectionStatus, pxtiff::kOk);
            EXPECT_EQ(shown.readStatus, pxtiff::kCannotConvert);
            continue;
        }
        std::vector<pxtest::LibtiffImage> reference;
        std::string why;
        ASSERT_TRUE(pxtest::LibtiffImages(Corpus(file), &reference, &why)) << why;
        const auto images = pxtest::FilterImages(pxtest::ReadBytes(Corpus(file)));
        ASSERT_EQ(images.size(), reference.size());
        for (size_t i = 0; i < images.size(); ++i) EXPECT_TRUE(pxtest::SameRows(images[i], reference[i]));
    }
}

#endif  // PXTIFF_HAVE_LIBTIFF

}  // namespace
