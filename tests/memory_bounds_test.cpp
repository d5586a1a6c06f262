// Small files that claim huge images, strips or value arrays. The filter may
// take only what an image of that claim really needs to be shown (a row for
// uncompressed and fax images, a decoded strip for LZW and PackBits, never
// more strip bytes than the file holds), and a buffer that would pass
// kMaxBufferBytes makes the section refused with 1001: OutAbort at the
// section start, and 1001 from PxStreamRead.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/strip_buffers.h"
#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/recording_host.h"
#include "platform/memory_testing.h"
#include "pxtiff.h"
#include "tests/support/tiff_builder.h"

namespace {

using pxhost::Event;
using pxhost::RecordingHost;
using pxtest::TiffBuilder;

constexpr uint64_t kMiB = 1024 * 1024;

struct Claim {
    const char *name;
    uint16_t width, height, bits, samples, compression, rowsPerStrip;
    uint32_t t4Options;        // written when nonzero
    uint32_t stripByteCount;   // the value written for every strip
    uint16_t strips;           // StripOffsets values written (at most a few)
    uint64_t allowedBytes;     // the most the filter may hold at once
    bool refused;              // the section is refused with 1001
};

// An image of the claimed size with a few bytes of strip data.
std::vector<uint8_t> ClaimFile(const Claim &c) {
    TiffBuilder b;
    std::vector<uint32_t> offsets, counts;
    for (uint16_t s = 0; s < c.strips; ++s) {
        offsets.push_back(b.Append(std::vector<uint8_t>(64, static_cast<uint8_t>(0x80 + s))));
        counts.push_back(c.stripByteCount);
    }
    TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {c.width}).Short(257, {c.height}).Short(258, {c.bits}).Short(259, {c.compression})
        .Short(262, {c.compression >= 2 && c.compression <= 4 ? uint16_t{0} : uint16_t{1}})
        .Long(273, offsets).Short(277, {c.samples}).Short(278, {c.rowsPerStrip}).Long(279, counts);
    if (c.t4Options != 0) d.Long(292, {c.t4Options});
    b.AddDirectory(d);
    return b.bytes();
}

struct Result {
    bool aborted = false;
    int16_t readStatus = 0;
    size_t rows = 0;
    int64_t peakBytes = 0;
};

// Opens the file, starts the first section and reads one row, measuring the
// most the memory layer held at once from before the stream was made.
Result Show(const std::vector<uint8_t> &bytes) {
    Result r;
    const int64_t blocks = pxmem::LiveBlocks();
    pxhost::MemoryFile file(bytes);
    {
        RecordingHost host(pxhost::LinkedFilterApi());
        host.breakResult = [](int32_t) { return 1; };  // one row per call
        const int64_t before = pxmem::LiveBytes();
        pxmem::ResetPeakBytes();
        EXPECT_EQ(host.Open(file.host()), 0);
        host.Section();
        for (const Event &e : host.events)
            if (e.kind == Event::kAbort) r.aborted = true;
        r.readStatus = host.Read();
        for (const Event &e : host.events)
            if (e.kind == Event::kRow) ++r.rows;
        r.peakBytes = pxmem::PeakBytes() - before;
        EXPECT_EQ(pxmem::HeldLocks(), 0);
        host.Close();
    }
    EXPECT_EQ(pxmem::LiveBlocks(), blocks);
    return r;
}

class MemoryBounds : public ::testing::TestWithParam<Claim> {};

TEST_P(MemoryBounds, TakesNoMoreThanTheClaimNeeds) {
    const Claim &c = GetParam();
    const Result r = Show(ClaimFile(c));
    EXPECT_LE(static_cast<uint64_t>(r.peakBytes), c.allowedBytes) << c.name;
    if (c.refused) {
        EXPECT_TRUE(r.aborted) << c.name;
        EXPECT_EQ(r.readStatus, 1001) << c.name;
        EXPECT_EQ(r.rows, 0u) << c.name;
    } else {
        // The counter sees the filter's blocks: at least the row buffer.
        const uint64_t rowBytes = (static_cast<uint64_t>(c.width) * c.bits * c.samples + 7) / 8;
        EXPECT_GE(static_cast<uint64_t>(r.peakBytes), rowBytes) << c.name;
        EXPECT_FALSE(r.aborted) << c.name;
        EXPECT_EQ(r.readStatus, 0) << c.name;
        EXPECT_EQ(r.rows, 1u) << c.name;
    }
}

constexpr uint32_t k4G = 0xFFFFFFFFu;
// A fax row of 12288 pixels is 1536 bytes; a 65535-pixel row 8192.
const Claim kClaims[] = {
    // Uncompressed rows are read straight into the row buffer: one row of
    // 65535 bytes, however many rows or strip bytes are claimed.
    {"uncompressed_65535_square", 65535, 65535, 8, 1, 1, 65535, 0, k4G, 1, 1 * kMiB, false},
    // LZW decodes a strip at a time: 65535 rows of 65535 bytes would be a
    // 4 GB strip buffer, 8192 rows 512 MiB, past the limit. PackBits rows go
    // straight into the delivered row, whatever the strip's size: the row
    // and a read chunk of at most 64 KiB.
    {"packbits_4gb_strip", 65535, 65535, 8, 1, 32773, 65535, 0, 100, 1, 1 * kMiB, false},
    {"lzw_4gb_strip", 65535, 65535, 8, 1, 5, 65535, 0, 100, 1, 1 * kMiB, true},
    {"lzw_512mb_strip", 65535, 65535, 8, 1, 5, 8192, 0, 100, 1, 1 * kMiB, true},
    {"packbits_512mb_strip", 65535, 65535, 8, 1, 32773, 8192, 0, 100, 1, 1 * kMiB, false},
    // LZW keeps a table of fixed size beside the strip buffer, whatever the
    // strip's size: a strip of 16 MiB takes little more than 16 MiB.
    {"lzw_table_does_not_grow_with_the_strip", 65535, 65535, 8, 1, 5, 256, 0, 100, 1, 256 * 65535 + 1 * kMiB, false},
    // Strips that claim 4 GB of bytes in a file of a few hundred: the strip
    // is never read into more than the file holds.
    {"packbits_4gb_byte_count", 4000, 600, 8, 1, 32773, 16, 0, k4G, 2, 16 * 4000 + 1 * kMiB, false},
    {"lzw_4gb_byte_count", 4000, 600, 8, 1, 5, 16, 0, k4G, 2, 16 * 4000 + 1 * kMiB, false},
    // Fax images decode a row at a time.
    {"g4_widest_rows_4gb_byte_count", 12288, 65535, 1, 1, 4, 65535, 0, k4G, 1, 1 * kMiB, false},
    {"g3_1d_65535_square", 65535, 65535, 1, 1, 3, 65535, 4, k4G, 1, 1 * kMiB, false},
    {"mh_65535_square", 65535, 65535, 1, 1, 2, 65535, 0, k4G, 1, 1 * kMiB, false},
};

INSTANTIATE_TEST_SUITE_P(Claims, MemoryBounds, ::testing::ValuesIn(kClaims),
                         [](const ::testing::TestParamInfo<Claim> &info) { return std::string(info.param.name); });

// Value arrays whose counts no file of this size can back: the load fails
// (the image is refused) without taking memory for the claimed values.
struct CountClaim {
    const char *name;
    uint16_t tag, type;
    uint32_t count;
};

class HugeCounts : public ::testing::TestWithParam<CountClaim> {};

TEST_P(HugeCounts, AreRefusedWithoutTakingTheMemory) {
    const CountClaim &c = GetParam();
    TiffBuilder b;
    const uint32_t strip = b.Append(std::vector<uint8_t>(64, 0));
    const uint32_t values = b.Append(std::vector<uint8_t>(256, 7));
    TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {8}).Short(257, {8}).Short(258, {8}).Short(259, {1}).Short(262, {1});
    if (c.tag != 273) d.Long(273, {strip});
    d.Short(277, {1}).Short(278, {8});
    if (c.tag != 279) d.Long(279, {64});
    d.RawField(c.tag, c.type, c.count, values);
    b.AddDirectory(d);
    const Result r = Show(b.bytes());
    EXPECT_LE(static_cast<uint64_t>(r.peakBytes), 1 * kMiB) << c.name;
    EXPECT_TRUE(r.aborted) << c.name;
    EXPECT_NE(r.readStatus, 0) << c.name;
}

const CountClaim kCounts[] = {
    {"strip_offsets_2_32_minus_1", 273, 4, 0xFFFFFFFFu},
    {"strip_byte_counts_2_30", 279, 4, 0x40000000u},
    {"color_map_2_32_minus_1", 320, 3, 0xFFFFFFFFu},
    {"gray_response_curve_2_31", 291, 3, 0x80000000u},
    {"sub_ifds_2_28", 330, 4, 0x10000000u},
};

INSTANTIATE_TEST_SUITE_P(Counts, HugeCounts, ::testing::ValuesIn(kCounts),
                         [](const ::testing::TestParamInfo<CountClaim> &info) { return std::string(info.param.name); });

}  // namespace
