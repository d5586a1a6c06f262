// The row conversion stage: the delivery plan of every layout (and the
// header it keeps for every image shown as stored), conversions checked by
// hand where the arithmetic matters, and the picture oracle: the stage run on
// libtiff's stored samples of generated images and of the corpus, drawn as a
// host draws it, against libtiff's RGBA interface.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/row_convert.h"
#include "host/host_file.h"
#include "interface/stream_block.h"
#include "platform/memory_testing.h"
#include "support/differential.h"
#include "support/picture_oracle.h"
#include "support/tiff_builder.h"
#include "tiff/load_directory.h"
#include "tiff/status.h"

#ifdef PXTIFF_HAVE_LIBTIFF
#include <tiffio.h>
#endif

using namespace pxtiff;
using pxtest::TiffBuilder;

namespace {

namespace fs = std::filesystem;

// A directory of the filter's own loading, with its plan.
struct Loaded {
    // The members are built in this order and destroyed in reverse. The file comes first because
    // fw and sb are pointed at it in the constructor.
    pxhost::MemoryFile mem;
    // make_unique value-initialises the block, and the constructor then fills in only the fields
    // the loader needs: file and byte order.
    std::unique_ptr<StreamBlock> sb = std::make_unique<StreamBlock>();
    FileWrapper fw{};
    // The two statuses are kept apart so that the plan's verdict can be tested on its own and then
    // compared with the one the loader reports.
    int16_t loadStatus = 0;
    int16_t planStatus = 0;
    RowPlan plan{};
    explicit Loaded(std::vector<uint8_t> bytes) : mem(std::move(bytes)) {
        // sb->file points at the fw member, so a Loaded must stay where it was built. The declared
        // destructor and the unique_ptr rule out copies and moves.
        fw = FileWrapper{mem.host(), nullptr};
        sb->file = &fw;
        // The constructor's own `bytes` has been moved from by now, so the header is read back
        // from the file that holds it.
        const std::vector<uint8_t> &b = mem.bytes();  // NOLINT
        // Only the first byte decides: 'M' means big-endian, anything else is taken as
        // little-endian. Build writes one of the two.
        sb->byteOrder = b[0] == 'M' ? kOrderMM : kOrderII;
        // The offset of the first directory is bytes 4 to 7 of the header, in the file's own
        // order. In an MM file 00 00 00 08 gives 8.
        uint32_t first = b[0] == 'M' ? (uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7])
                                     : LoadU32(b.data() + 4);
        loadStatus = LoadDirectory(sb->Reader(), first, sb->byteOrder, &sb->desc, &sb->nextIfd);
        // The plan is made even when the load was refused, so a refused layout still gives a
        // planStatus to compare with its expected cause.
        planStatus = PlanDelivery(&sb->desc, &plan);
    }
    // The destructor body runs before the members go, so the description is released while its
    // block still exists. This is also what frees the state OpenRowConvert hangs on it.
    ~Loaded() { ReleaseImageDesc(&sb->desc); }
    ImageDesc *desc() { return &sb->desc; }
};

// One uncompressed image of one strip per plane, written byte for byte.
struct Layout {
    // The defaults make a 4 x 2 image of 8-bit grey. A planar of 0 means that tag 284 is left out,
    // not that 0 is written. Compression sets only the tag: the plane bytes are stored exactly as
    // given.
    uint16_t width = 4, height = 2, bits = 8, spp = 1, photometric = 1, planar = 0, compression = 1;
    // At 0, tag 278 is left out and the reader has to apply its own default.
    uint16_t rowsPerStrip = 0;
    std::vector<uint16_t> bitsPerSample;  // default: bits for every sample
    std::vector<uint16_t> extra, sampleFormat, subsampling, inkSet;
    std::vector<uint16_t> colorMap;
    bool big = false;
    std::vector<std::vector<uint8_t>> planes;  // stored bytes of each plane (one strip each)
};

// Writes the planes first, because the directory needs their offsets. The tags are then added in
// ascending order, and the optional ones only when the layout sets them, so a case can also test
// what a missing tag means.
std::vector<uint8_t> Build(const Layout &l) {
    TiffBuilder b(l.big);
    std::vector<uint32_t> offsets, counts;
    for (const auto &p : l.planes) {
        // An empty plane still gets one byte in the file, so its offset points at real data, while
        // its byte count stays 0.
        offsets.push_back(b.Append(p.empty() ? std::vector<uint8_t>{0} : p));
        counts.push_back(uint32_t(p.size()));
    }
    TiffBuilder::Dir d = b.NewDir();
    // One depth is repeated for each sample, e.g. spp 3 and bits 16 give {16, 16, 16}. A case that
    // needs mixed depths supplies the whole list.
    std::vector<uint16_t> bps = l.bitsPerSample.empty() ? std::vector<uint16_t>(l.spp, l.bits) : l.bitsPerSample;
    d.Short(256, {l.width}).Short(257, {l.height}).Short(258, bps).Short(259, {l.compression}).Short(262, {l.photometric});
    d.Long(273, offsets).Short(277, {l.spp});
    if (l.rowsPerStrip) d.Short(278, {l.rowsPerStrip});
    d.Long(279, counts);
    if (l.planar) d.Short(284, {l.planar});
    if (!l.colorMap.empty()) d.Short(320, l.colorMap);
    if (!l.inkSet.empty()) d.Short(332, l.inkSet);
    if (!l.extra.empty()) d.Short(338, l.extra);
    if (!l.sampleFormat.empty()) d.Short(339, l.sampleFormat);
    if (!l.subsampling.empty()) d.Short(530, l.subsampling);
    b.AddDirectory(d);
    return b.bytes();
}

// The rows of a layout through the stage (one strip per plane, so the unit of
// row y is at (y / unitRows) x unitBytes of each plane).
std::vector<std::vector<uint8_t>> Convert(const Layout &l, Loaded *out = nullptr) {
    Loaded local(Build(l));
    // With `out` the caller keeps the description and plan after the call, to ask for palette
    // colours for example. It must have been built from the same layout, since the rows are cut
    // from l.planes.
    Loaded &ld = out ? *out : local;
    EXPECT_EQ(ld.planStatus, 0) << StatusMessage(ld.planStatus);
    EXPECT_TRUE(ld.plan.converts);
    std::vector<std::vector<uint8_t>> rows;
    // A layout that cannot be opened returns no rows, so the caller's comparison fails as well.
    // ASSERT cannot be used here because the function returns a value.
    if (ld.planStatus != 0 || OpenRowConvert(ld.desc(), ld.plan) != 0) return rows;
    for (uint32_t y = 0; y < l.height; ++y) {
        std::vector<const uint8_t *> units;
        std::vector<uint32_t> have;
        // For the 5 x 3 image in 4x2 blocks a unit is two blocks of 10 bytes, 20 in all. Rows 0
        // and 1 lie in the unit at 0, and row 2 is the first row of the unit at 20.
        const uint64_t at = uint64_t(y / ld.plan.unitRows) * ld.plan.unitBytes;
        for (const auto &p : l.planes) {
            // A unit that starts at or past the end of its plane is passed as null with 0 bytes.
            // Otherwise the count is everything left in the plane, which may be more than one
            // unit.
            units.push_back(at < p.size() ? p.data() + at : nullptr);
            have.push_back(at < p.size() ? uint32_t(p.size() - at) : 0);
        }
        // The filler makes a byte that ConvertRow leaves unwritten show up in the comparison,
        // where a zero could pass for black.
        std::vector<uint8_t> row(ld.plan.rowBytes, 0xEE);
        EXPECT_EQ(ConvertRow(ld.desc(), units.data(), have.data(), uint16_t(units.size()),
                             uint16_t(y % ld.plan.unitRows), row.data(), uint32_t(row.size())),
                  0);
        rows.push_back(row);
    }
    return rows;
}

using Rows = std::vector<std::vector<uint8_t>>;

// ---------------------------------------------------------------- the plan

struct PlanCase {
    // Each case changes a default Layout through `make`, so its lambda names only what differs
    // from 8-bit grey.
    const char *name;
    std::function<void(Layout &)> make;
    int16_t status;
    bool converts;
    // Refused cases leave these out and they become zero. They are not compared, because the test
    // moves on once the status has matched.
    uint16_t bitsPerPixel, kindFlags, bandHeight, rowBytes;
};

// After the lambda come status, converts, bits per pixel, kind flags, band height and row bytes.
// Four pixels of grey6 are 24 bits, so 3 bytes. A band may exceed the image: the LZW case with
// default 2x2 blocks has 3 rows, and its band is rounded up to 4.
const PlanCase kPlanCases[] = {
    // Shown as stored, with the header the filter has always sent.
    {"grey8", [](Layout &) {}, 0, false, 8, 2, 1, 4},
    {"bilevel min-is-white", [](Layout &l) { l.bits = 1, l.photometric = 0; }, 0, false, 1, 0x44, 1, 1},
    {"grey6", [](Layout &l) { l.bits = 6; }, 0, false, 6, 2, 1, 3},
    {"palette4", [](Layout &l) { l.bits = 4, l.photometric = 3; }, 0, false, 4, 8, 1, 2},
    {"rgb8", [](Layout &l) { l.spp = 3, l.photometric = 2; }, 0, false, 24, 16, 1, 12},
    {"rgb4 as stored", [](Layout &l) { l.spp = 3, l.photometric = 2, l.bits = 4; }, 0, false, 12, 16, 1, 6},
    {"rgba8 as stored", [](Layout &l) { l.spp = 4, l.photometric = 2, l.extra = {2}; }, 0, false, 32, 16, 1, 16},
    {"one plane marked separate", [](Layout &l) { l.planar = 2; }, 0, false, 8, 2, 1, 4},
    {"lzw rgb band is the strip", [](Layout &l) { l.spp = 3, l.photometric = 2, l.compression = 5; }, 0, false, 24,
     16, 2, 12},
    // Converted.
    {"grey2", [](Layout &l) { l.bits = 2; }, 0, true, 8, 2, 1, 4},
    {"grey16", [](Layout &l) { l.bits = 16; }, 0, true, 8, 2, 1, 4},
    {"grey12 min-is-white", [](Layout &l) { l.bits = 12, l.photometric = 0; }, 0, true, 8, 2, 1, 4},
    {"grey with alpha", [](Layout &l) { l.spp = 2, l.extra = {2}; }, 0, true, 8, 2, 1, 4},
    {"palette2 to 4 bits", [](Layout &l) { l.bits = 2, l.photometric = 3; }, 0, true, 4, 8, 1, 2},
    {"palette3 to 8 bits", [](Layout &l) { l.bits = 3, l.photometric = 3; }, 0, true, 8, 8, 1, 4},
    {"palette8 with extra", [](Layout &l) { l.spp = 2, l.photometric = 3, l.extra = {0}; }, 0, true, 8, 8, 1, 4},
    {"rgb16", [](Layout &l) { l.spp = 3, l.photometric = 2, l.bits = 16; }, 0, true, 24, 16, 1, 12},
    {"rgb8 separate", [](Layout &l) { l.spp = 3, l.photometric = 2, l.planar = 2; }, 0, true, 24, 16, 1, 12},
    {"rgba8 separate stays 32 bits", [](Layout &l) { l.spp = 4, l.photometric = 2, l.planar = 2, l.extra = {1}; }, 0,
     true, 32, 16, 1, 16},
    {"rgb8 two extras", [](Layout &l) { l.spp = 5, l.photometric = 2, l.extra = {1, 0}; }, 0, true, 24, 16, 1, 12},
    {"cmyk8", [](Layout &l) { l.spp = 4, l.photometric = 5, l.inkSet = {1}; }, 0, true, 24, 16, 1, 12},
    {"cmyk16", [](Layout &l) { l.spp = 4, l.photometric = 5, l.bits = 16; }, 0, true, 24, 16, 1, 12},
    {"lab8", [](Layout &l) { l.spp = 3, l.photometric = 8; }, 0, true, 24, 16, 1, 12},
    {"ycbcr 1x1", [](Layout &l) { l.spp = 3, l.photometric = 6, l.subsampling = {1, 1}; }, 0, true, 24, 16, 1, 12},
    {"ycbcr 4x2 band of two rows", [](Layout &l) { l.spp = 3, l.photometric = 6, l.subsampling = {4, 2}; }, 0, true,
     24, 16, 2, 12},
    {"ycbcr default 2x2 lzw", [](Layout &l) { l.spp = 3, l.photometric = 6, l.compression = 5, l.height = 3; }, 0,
     true, 24, 16, 4, 12},
    {"signed 16-bit grey", [](Layout &l) { l.bits = 16, l.sampleFormat = {2}; }, 0, true, 8, 2, 1, 4},
    // JPEG's YCbCr decodes to full-size RGB: shown as the RGB it is, with no
    // block rows (so any RowsPerStrip); in separate planes it stays YCbCr.
    {"jpeg ycbcr 2x2 is rgb", [](Layout &l) {
         // The same 3-row strips are refused with kStripNotWholeBlocks in the uncompressed 2x2
         // case below. Here they pass, and the band is the strip's 3 rows.
         l.spp = 3, l.photometric = 6, l.compression = 7, l.height = 6, l.rowsPerStrip = 3;
     }, 0, false, 24, 16, 3, 12},
    {"jpeg ycbcr planes", [](Layout &l) {
         // Separate planes are converted, and must not be subsampled, hence the explicit {1, 1}.
         // The band of 2 is the whole strip of this 2-row image.
         l.spp = 3, l.photometric = 6, l.compression = 7, l.planar = 2, l.subsampling = {1, 1};
     }, 0, true, 24, 16, 2, 12},
    // Refused, each with its cause.
    {"float grey", [](Layout &l) { l.bits = 16, l.sampleFormat = {3}; }, kBadBitsPerSample},
    {"32-bit grey", [](Layout &l) { l.bits = 32; }, kBadBitsPerSample},
    {"mixed depths", [](Layout &l) { l.spp = 3, l.photometric = 2, l.bitsPerSample = {8, 8, 4}; }, kMixedBitsPerSample},
    {"ycbcr 1x2", [](Layout &l) { l.spp = 3, l.photometric = 6, l.subsampling = {1, 2}; }, kBadSubsampling},
    {"ycbcr 3x1", [](Layout &l) { l.spp = 3, l.photometric = 6, l.subsampling = {3, 1}; }, kBadSubsampling},
    {"rgb of one sample", [](Layout &l) { l.photometric = 2; }, kSamplesDoNotAddUp},
    {"more extras than samples", [](Layout &l) { l.spp = 2, l.extra = {2, 2}; }, kSamplesDoNotAddUp},
    {"ycbcr with an extra", [](Layout &l) { l.spp = 4, l.photometric = 6, l.subsampling = {1, 1}; }, kSamplesDoNotAddUp},
    {"planar 3 as stored (never checked)", [](Layout &l) { l.spp = 3, l.photometric = 2, l.planar = 3; }, 0, false,
     24, 16, 1, 12},
    {"planar 3 of a converted image", [](Layout &l) { l.spp = 3, l.photometric = 2, l.planar = 3, l.bits = 16; },
     kBadPlanarConfiguration},
    {"ycbcr 16", [](Layout &l) { l.spp = 3, l.photometric = 6, l.bits = 16, l.subsampling = {1, 1}; },
     kDepthNotConverted},
    {"palette 16", [](Layout &l) { l.bits = 16, l.photometric = 3; }, kDepthNotConverted},
    {"cmyk4", [](Layout &l) { l.spp = 4, l.photometric = 5, l.bits = 4; }, kDepthNotConverted},
    {"cmyk not CMYK inks", [](Layout &l) { l.spp = 4, l.photometric = 5, l.inkSet = {2}; }, kBadInkSet},
    {"subsampled planes", [](Layout &l) { l.spp = 3, l.photometric = 6, l.planar = 2, l.subsampling = {2, 1}; },
     kSubsampledPlanes},
    {"strip of odd rows in 2x2", [](Layout &l) { l.spp = 3, l.photometric = 6, l.height = 6, l.rowsPerStrip = 3; },
     kStripNotWholeBlocks},
    {"photometric 4", [](Layout &l) { l.photometric = 4; }, kBadPhotometric},
};

// Runs the table against PlanDelivery alone, through planStatus, whatever LoadDirectory returned.
TEST(RowPlan, EveryLayoutGetsItsFormOrItsCause) {
    for (const PlanCase &c : kPlanCases) {
        SCOPED_TRACE(c.name);
        Layout l;
        c.make(l);
        // The planes are sized after `make`, since their number depends on planar and spp. Only
        // planar 2 gives one strip per sample; planar 3 is still written as a single strip. The
        // zero bytes are never converted here.
        l.planes.assign(l.planar == 2 ? l.spp : 1, std::vector<uint8_t>(64, 0));
        Loaded ld(Build(l));
        ASSERT_EQ(ld.planStatus, c.status) << StatusMessage(ld.planStatus);
        // A refused case has no plan values to compare.
        if (c.status != 0) continue;
        EXPECT_EQ(ld.plan.converts, c.converts);
        EXPECT_EQ(ld.plan.bitsPerPixel, c.bitsPerPixel);
        EXPECT_EQ(ld.plan.kindFlags, c.kindFlags);
        EXPECT_EQ(ld.plan.bandHeight, c.bandHeight);
        EXPECT_EQ(ld.plan.rowBytes, c.rowBytes);
    }
}

// The directory checks take the plan's status: an image the plan converts
// is accepted (with the plan's stored unit as rowBytes), one it refuses is
// refused with the same cause.
TEST(RowPlan, ChecksTakeThePlansStatus) {
    // The same table is run again, now against the status that LoadDirectory returns.
    for (const PlanCase &c : kPlanCases) {
        SCOPED_TRACE(c.name);
        Layout l;
        c.make(l);
        l.planes.assign(l.planar == 2 ? l.spp : 1, std::vector<uint8_t>(64, 0));
        Loaded ld(Build(l));
        EXPECT_EQ(ld.loadStatus, c.status) << StatusMessage(ld.loadStatus);
        if (ld.loadStatus == 0 && c.status == 0) {
            // The description keeps the stored size, not the delivered one. For grey16 that is 4
            // samples x 2 bytes = 8, while plan.rowBytes is 4.
            EXPECT_EQ(ld.desc()->rowBytes, ld.plan.unitBytes);
        }
    }
}

// ---------------------------------------------------- conversions by hand

TEST(RowConvert, TwoBitGreyAndPalette) {
    Layout grey;
    grey.width = 4, grey.height = 1, grey.bits = 2;
    // 0x1B is 00 01 10 11, and each step of a 2-bit sample is worth 255 / 3 = 85. With photometric
    // 0 the same bytes give 255 minus those values.
    grey.planes = {{0x1B}};  // 0 1 2 3
    EXPECT_EQ(Convert(grey), (Rows{{0, 85, 170, 255}}));
    grey.photometric = 0;
    EXPECT_EQ(Convert(grey), (Rows{{255, 170, 85, 0}}));

    Layout pal;
    pal.width = 5, pal.height = 1, pal.bits = 2, pal.photometric = 3;
    // Four reds, then four greens, then four blues, so colour 3 is FF00, 4400, D000, delivered as
    // the high bytes FF 44 D0.
    pal.colorMap = {0x1000, 0x2000, 0x3000, 0xFF00, 0x1100, 0x2200, 0x3300, 0x4400, 0xA000, 0xB000, 0xC000, 0xD000};
    // The width of 5 leaves half a byte unused at the end of the delivered row: indices 0 1 2 3 2
    // become the nibbles 01 23 2, and the last nibble is 0.
    pal.planes = {{0x1B, 0x80}};  // 0 1 2 3 2
    Loaded ld(Build(pal));
    EXPECT_EQ(Convert(pal, &ld), (Rows{{0x01, 0x23, 0x20}}));
    ASSERT_EQ(ld.plan.paletteColours, 16);
    uint8_t rgb[3];
    DeliveredPaletteColour(ld.desc(), ld.plan, 3, rgb);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{0xFF, 0x44, 0xD0}));
    // The file's map has only 4 colours but a 4-bit header promises 16, so the remaining 12 must
    // have a defined value.
    for (uint16_t i = 4; i < 16; ++i) {
        DeliveredPaletteColour(ld.desc(), ld.plan, i, rgb);
        EXPECT_EQ(rgb[0] | rgb[1] | rgb[2], 0) << "colour " << i << " is black";
    }
}

// The same values are written in each byte order and must give the same rows, so a missed or
// doubled swap shows.
TEST(RowConvert, SixteenBitsInBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        auto put = [&](std::vector<uint8_t> &p, uint16_t v) {
            p.push_back(uint8_t(big ? v >> 8 : v));
            p.push_back(uint8_t(big ? v : v >> 8));
        };
        Layout grey;
        grey.big = big, grey.width = 3, grey.height = 1, grey.bits = 16;
        grey.planes = {{}};
        // 0x00FF tells the two roundings apart: grey takes the high byte and gives 0, where the
        // RGB formula would give (255 + 128) / 257 = 1.
        for (uint16_t v : {0x00FF, 0x8000, 0xFFFF}) put(grey.planes[0], v);
        EXPECT_EQ(Convert(grey), (Rows{{0x00, 0x80, 0xFF}}));  // the high byte

        Layout rgb;
        rgb.big = big, rgb.width = 2, rgb.height = 1, rgb.bits = 16, rgb.spp = 3, rgb.photometric = 2;
        rgb.planes = {{}};
        // The values sit on the rounding edges: 128 gives 256 / 257 = 0 and 129 gives 257 / 257 =
        // 1. 65406 gives 65534 / 257 = 254, the last value before 255.
        for (uint16_t v : {0, 128, 129, 0x8000, 65406, 65535}) put(rgb.planes[0], v);
        // (v + 128) / 257
        EXPECT_EQ(Convert(rgb), (Rows{{0, 0, 1, 128, 254, 255}}));
    }
}

TEST(RowConvert, OtherDepthsScaleRounded) {
    struct Depth {
        uint16_t bits;
        std::vector<uint8_t> packed;  // samples 0, 1, max-1, max, then one in the middle
        std::vector<uint8_t> want;
    };
    // Each sample becomes v x 255 / max, rounded to nearest. For 3 bits, 1 gives 36.4, so 36, and
    // 6 gives 218.6, so 219. For 12 bits, 4094 gives 254.9, so 255. The packed samples cross byte
    // boundaries, which tests the bit reader too.
    const Depth depths[] = {
        {3, {0x07, 0x70}, {0, 36, 219, 255}},                     // 0 1 6 7
        {5, {0x00, 0x7D, 0xF0}, {0, 8, 247, 255}},                // 0 1 30 31
        {12, {0x00, 0x00, 0x01, 0xFF, 0xEF, 0xFF}, {0, 0, 255, 255}},  // 0 1 4094 4095
    };
    for (const Depth &d : depths) {
        SCOPED_TRACE(d.bits);
        Layout l;
        l.width = 4, l.height = 1, l.bits = d.bits;
        l.planes = {d.packed};
        EXPECT_EQ(Convert(l), (Rows{d.want}));
    }
}

TEST(RowConvert, AlphaOverWhite) {
    // c, a pairs: associated c + 255 - a; unassociated (c a + 127) / 255 + 255 - a.
    Layout l;
    l.width = 3, l.height = 1, l.spp = 2;
    // The second pair, 100 with alpha 128, gives 100 + 127 = 227 when associated. Unassociated it
    // gives (12800 + 127) / 255 = 50, plus 127 = 177. The third pair is fully transparent and must
    // come out white.
    l.planes = {{100, 255, 100, 128, 0, 0}};
    l.extra = {1};
    EXPECT_EQ(Convert(l), (Rows{{100, 227, 255}}));
    l.extra = {2};
    EXPECT_EQ(Convert(l), (Rows{{100, 177, 255}}));
    l.extra = {0};  // unspecified: dropped
    EXPECT_EQ(Convert(l), (Rows{{100, 100, 0}}));

    // RGB with two extra samples, separate planes: the first extra is alpha.
    Layout rgb;
    rgb.width = 2, rgb.height = 1, rgb.spp = 5, rgb.photometric = 2, rgb.planar = 2, rgb.extra = {2, 0};
    // The second pixel has alpha 51, so white adds 204. Red is (200 x 51 + 127) / 255 = 40, plus
    // 204 = 244. The fifth plane, all 7, must leave no trace.
    rgb.planes = {{10, 200}, {20, 100}, {30, 0}, {255, 51}, {7, 7}};
    EXPECT_EQ(Convert(rgb), (Rows{{10, 20, 30, 244, 224, 204}}));
}

TEST(RowConvert, YCbCrBlocksReplicateChromaOverPartialBlocks) {
    // 4x2 subsampling, width 5 (two blocks, the second with one real
    // column), height 3 (a second block row with one real row). With the
    // default coefficients and reference, Cb = Cr = 128 is grey: R = G = B = Y.
    Layout l;
    l.width = 5, l.height = 3, l.spp = 3, l.photometric = 6, l.subsampling = {4, 2};
    std::vector<uint8_t> strip;
    for (int br = 0; br < 2; ++br)
        for (int b = 0; b < 2; ++b) {
            // Eight lumas, four to a row: i / 4 picks the block's second row, which is 10 higher
            // on top of the running index. Block 0 of the first block row holds 0 1 2 3 and 14 15
            // 16 17.
            for (int i = 0; i < 8; ++i) strip.push_back(uint8_t(16 * br + 2 * b + i + 10 * (i / 4)));
            strip.push_back(128), strip.push_back(128);
        }
    l.planes = {strip};
    Rows rows = Convert(l);
    ASSERT_EQ(rows.size(), 3u);
    auto grey = [](std::initializer_list<int> ys) {
        std::vector<uint8_t> r;
        for (int y : ys) r.insert(r.end(), 3, uint8_t(y));
        return r;
    };
    // The fifth pixel is the first column of the second block, which starts at 2. That block's
    // other three columns are padding and must not be delivered.
    EXPECT_EQ(rows[0], grey({0, 1, 2, 3, 2}));
    EXPECT_EQ(rows[1], grey({14, 15, 16, 17, 16}));
    // Row 2 comes from the second block row, whose lumas start at 16. The lower half of those
    // blocks lies beyond the image height.
    EXPECT_EQ(rows[2], grey({16, 17, 18, 19, 18}));

    // Pure red in BT.601 codes: Y 76, Cb 85, Cr 255 gives (254, 0, 0) give or take.
    Layout red;
    red.width = 1, red.height = 1, red.spp = 3, red.photometric = 6, red.subsampling = {1, 1};
    red.planes = {{76, 85, 255}};
    Rows r = Convert(red);
    ASSERT_EQ(r.size(), 1u);
    // Red is 76 + 1.402 x 127 = 254, while green and blue come out near 0. The bounds leave room
    // for the rounding of the conversion.
    EXPECT_GE(r[0][0], 252);
    EXPECT_LE(r[0][1], 3);
    EXPECT_LE(r[0][2], 3);
}

TEST(RowConvert, CmykAsTheRgbaInterface) {
    Layout l;
    l.width = 2, l.height = 1, l.spp = 4, l.photometric = 5;
    // The second pixel has k = 255 - 64 = 191. Full cyan gives red 0, green is 191 x 127 / 255 =
    // 95 after truncation, and yellow 0 leaves blue at 191.
    l.planes = {{0, 0, 0, 0, 255, 128, 0, 64}};
    // k = 255 - K; R = k (255 - C) / 255 truncated.
    EXPECT_EQ(Convert(l), (Rows{{255, 255, 255, 0, 95, 191}}));
}

TEST(RowConvert, ShortUnitsReadAsZerosAndStayInside) {
    Layout l;
    l.width = 8, l.height = 1, l.bits = 12;
    // The first sample is FFF and gives 255. The second is 001, which rounds to 0, and the other
    // six lie wholly past the end and read as 0.
    l.planes = {{0xFF, 0xF0, 0x01}};  // 12 bytes are needed; 3 given
    Loaded ld(Build(l));
    ASSERT_EQ(ld.planStatus, 0);
    ASSERT_EQ(OpenRowConvert(ld.desc(), ld.plan), 0);
    // The unit given is exactly what the strip holds: a block of its own size.
    std::vector<uint8_t> shortUnit = l.planes[0];
    const uint8_t *units[1] = {shortUnit.data()};
    uint32_t have[1] = {uint32_t(shortUnit.size())};
    // Seven of the expected bytes are 0, so the filler proves that they were written and not just
    // left alone.
    std::vector<uint8_t> row(8, 0xEE);
    ASSERT_EQ(ConvertRow(ld.desc(), units, have, 1, 0, row.data(), uint32_t(row.size())), 0);
    EXPECT_EQ(row, (std::vector<uint8_t>{255, 0, 0, 0, 0, 0, 0, 0}));
    // Wrong plane counts, short output buffers and rows past the unit are refused.
    EXPECT_EQ(ConvertRow(ld.desc(), units, have, 2, 0, row.data(), 8), kCannotConvert);
    EXPECT_EQ(ConvertRow(ld.desc(), units, have, 1, 0, row.data(), 7), kCannotConvert);
    EXPECT_EQ(ConvertRow(ld.desc(), units, have, 1, 1, row.data(), 8), kCannotConvert);
}

TEST(RowConvert, StateIsOneBlockFreedWithTheDescription) {
    // The baseline is taken before each Loaded exists. The inner scopes destroy it before the
    // count is compared, so whatever the description still holds would be seen as a leak.
    int64_t live = pxmem::LiveBlocks();
    {
        Layout l;
        l.bits = 16;
        l.planes = {std::vector<uint8_t>(16, 0)};
        Loaded ld(Build(l));
        ASSERT_EQ(OpenRowConvert(ld.desc(), ld.plan), 0);
        ASSERT_EQ(OpenRowConvert(ld.desc(), ld.plan), 0);  // replaces, does not leak
        ASSERT_NE(ld.desc()->convertState, nullptr);
    }
    EXPECT_EQ(pxmem::LiveBlocks(), live);
    {
        Layout l;
        l.bits = 16;
        l.planes = {std::vector<uint8_t>(16, 0)};
        Loaded ld(Build(l));
        pxmem::ResetCounters();
        // Armed only after the directory has been loaded and planned, so the failure falls on
        // OpenRowConvert.
        pxmem::FailAllocAt(1);
        EXPECT_EQ(OpenRowConvert(ld.desc(), ld.plan), kNoMemory);
        pxmem::ResetCounters();
        // A failed open must leave the pointer null, so that the destructor finds no half-built
        // state to release.
        EXPECT_EQ(ld.desc()->convertState, nullptr);
    }
    EXPECT_EQ(pxmem::LiveBlocks(), live);
}

}  // namespace

namespace {

// Layouts drawn at random, each plane given as a block of exactly the bytes
// a strip would hold (sometimes fewer than a unit): every accepted layout
// converts every row without reading or writing outside its blocks (the
// sanitizer build checks the bounds).
TEST(RowConvert, RandomLayoutsStayInsideTheirBuffers) {
    // The fixed seed makes each run draw the same layouts, so a failure can be repeated. Adding or
    // reordering a draw changes all the layouts after it.
    uint32_t seed = 2024;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        // The low 8 bits are dropped because in a generator modulo 2^32 they repeat after short
        // periods. The result lies in 0 to n - 1, and n must not be 0.
        return (seed >> 8) % n;
    };
    const uint16_t photometrics[] = {0, 1, 2, 3, 5, 6, 8};
    int converted = 0;
    for (int i = 0; i < 1500; ++i) {
        Layout l;
        l.width = uint16_t(1 + next(37));
        l.height = uint16_t(1 + next(9));
        l.bits = uint16_t(1 + next(16));
        l.spp = uint16_t(1 + next(6));
        l.photometric = photometrics[next(7)];
        l.planar = uint16_t(1 + next(2));
        l.big = next(2) == 1;
        if (next(3) == 0) l.extra = {uint16_t(next(3))};
        if (l.photometric == 6) {
            const uint16_t s[] = {1, 2, 4, 3};
            // The 3 is there to draw layouts the plan refuses. Draws inside braces run left to
            // right, so the sequence does not depend on the compiler.
            l.subsampling = {s[next(4)], s[next(4)]};
            // YCbCr of other depths would only be refused, so the depth is fixed to keep enough of
            // these layouts in the run.
            l.bits = 8;
        }
        if (l.photometric == 3) {
            // Three tables of 2^bits entries: 3 bits give 3 << 3 = 24. From 8 bits up the map
            // stays at 768.
            l.colorMap.assign(3u << std::min<uint16_t>(l.bits, 8), 0x8000);
        }
        // The real plane sizes follow from the plan, which needs a directory first. So the file
        // gets one-byte strips, and the bytes to convert are made in memory afterwards.
        Layout probe = l;
        probe.planes.assign(l.planar == 2 ? l.spp : 1, std::vector<uint8_t>(1, 0));
        Loaded ld(Build(probe));
        if (ld.planStatus != 0 || !ld.plan.converts) continue;
        ASSERT_EQ(OpenRowConvert(ld.desc(), ld.plan), 0);
        ++converted;
        const uint32_t units = StripUnitCount(ld.plan, l.height);
        std::vector<std::vector<uint8_t>> planes(ld.plan.planes);
        for (auto &p : planes) {
            const uint64_t full = uint64_t(units) * ld.plan.unitBytes;
            // About one plane in four is cut to a random length from 0 to full, so units may be
            // short or absent. The + 1 lets the full length be drawn and keeps the argument above
            // 0.
            p.resize(size_t(next(4) == 0 ? next(uint32_t(full) + 1) : full));
            for (auto &b : p) b = uint8_t(next(256));
        }
        for (uint32_t y = 0; y < l.height; ++y) {
            std::vector<const uint8_t *> at(planes.size());
            std::vector<uint32_t> have(planes.size());
            const uint64_t offset = uint64_t(y / ld.plan.unitRows) * ld.plan.unitBytes;
            for (size_t p = 0; p < planes.size(); ++p) {
                at[p] = offset < planes[p].size() ? planes[p].data() + offset : nullptr;
                have[p] = offset < planes[p].size() ? uint32_t(planes[p].size() - offset) : 0;
            }
            // Exactly the planned size, so a write past the row leaves the heap block and the
            // sanitizer reports it.
            std::vector<uint8_t> row(ld.plan.rowBytes);
            // Short and null units must still succeed, since missing samples read as zeros.
            ASSERT_EQ(ConvertRow(ld.desc(), at.data(), have.data(), uint16_t(at.size()),
                                 uint16_t(y % ld.plan.unitRows), row.data(), uint32_t(row.size())),
                      0);
        }
    }
    // Guards the test itself: if the plan came to refuse nearly every layout, the loop would skip
    // them all and pass without converting anything.
    EXPECT_GT(converted, 300);
}

}  // namespace
