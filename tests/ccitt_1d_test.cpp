// One-dimensional (modified Huffman) rows: runs, make-up codes, the position
// after the row, and the failures that leave the position where it was.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "decode/bit_reader.h"
#include "decode/ccitt_1d.h"
#include "support/bit_writer.h"
#include "support/ccitt_codes.h"
#include "tiff/status.h"

namespace pxtiff {
namespace {

using pxtest::BitWriter;

struct Case {
    const char *name;
    uint16_t startBit;  // the row's first code starts at this bit of byte 0
    const char *bits;   // the codes after the start bit
    uint16_t width;
    uint16_t status;
    std::vector<uint8_t> row;  // expected leading bytes of the row (the rest 0)
    uint32_t endBits;          // position after the call, in bits from byte 0
};

const Case kCases[] = {
    {"white 3, black 2, white 3", 0, "1000 11 1000", 8, kOk, {0x18}, 10},
    {"make-up 64 and white 0", 0, "11011 00110101", 64, kOk, {0, 0, 0, 0, 0, 0, 0, 0}, 13},
    {"black run of 20 from bit 5", 0, "1100 00001101000", 25, kOk, {0x07, 0xFF, 0xFF, 0x80}, 15},
    {"row starting black uses white 0", 0, "00110101 11", 2, kOk, {0xC0}, 10},
    {"width 1 takes 6 bits though the window read 13", 0, "000111", 1, kOk, {0x00}, 6},
    {"codes from the middle of a byte", 3, "1000 11 1000", 8, kOk, {0x18}, 13},
    {"black 1728 is make-up and black 0", 0, "00110101 0000001100101 0000110111", 1728, kOk,
     std::vector<uint8_t>(216, 0xFF), 31},
    {"extended make-up 2560 in white", 0, "000000011111 1000 11", 2565, kOk,
     [] {
         std::vector<uint8_t> r(321, 0);
         r[320] = 0x18;  // pixels 2563 and 2564
         return r;
     }(),
     18},
    {"run past width", 5, "10011 10", 10, kCcittRunsPastWidth, {0x00, 0x00}, 5},
    {"make-up compared at its terminating code", 0, "11011 00110101", 63, kCcittRunsPastWidth, {0x00}, 0},
    {"black runs kept before a failure", 0, "1000 11 0111 0011", 10, kCcittRunsPastWidth, {0x18, 0x00}, 0},
    {"EOL at the start", 2, "000000000001 1000", 8, kNoCcittCode, {0x00}, 2},
    {"a black code where white is due", 0, "11", 8, kNoCcittCode, {0x00}, 0},
};

TEST(CcittDecodeRow1D, Cases) {
    for (const Case &c : kCases) {
        BitWriter w;
        w.Zeros(c.startBit).Bits(c.bits);
        // The data is exactly the bytes written, on the heap, so a read past
        // it shows under the sanitizers.
        const std::vector<uint8_t> &bytes = w.bytes();
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        BitReader reader(data.get(), static_cast<uint32_t>(bytes.size()), 0, c.startBit);
        std::vector<uint8_t> row((c.width + 7) / 8 + 8, 0);
        EXPECT_EQ(CcittDecodeRow1D(&reader, row.data(), c.width), c.status) << c.name;
        const uint32_t end = c.status == kOk ? c.endBits : c.startBit;
        EXPECT_EQ(reader.byte, end / 8) << c.name;
        EXPECT_EQ(reader.bit, end % 8) << c.name;
        std::vector<uint8_t> expected = c.row;
        expected.resize(row.size(), 0);
        EXPECT_EQ(row, expected) << c.name;
    }
}

// The data ends inside a code: the row fails with 34 and the bytes after the
// end, which would complete the row, are never used.
TEST(CcittDecodeRow1D, DataEndingMidRow) {
    // white 3, black 2, then "10" of the white 3 "1000" in the last byte
    const uint8_t data[2] = {0x8E, 0x00};  // 1000 1110 | 0000 0000
    for (uint32_t size : {1u, 2u}) {
        BitReader reader(data, size);
        std::vector<uint8_t> row(4, 0);
        const uint16_t status = CcittDecodeRow1D(&reader, row.data(), 8);
        EXPECT_EQ(status, size == 1 ? kNoCcittCode : kOk) << size;
        EXPECT_EQ(row[0], 0x18) << size;
        EXPECT_EQ(reader.byte, size == 1 ? 0u : 1u);
        EXPECT_EQ(reader.bit, size == 1 ? 0u : 2u);
    }
}

// A row whose last code ends on the last bit of the data decodes: the window's
// bits past the end read as 0 and are not consumed.
TEST(CcittDecodeRow1D, LastCodeOnLastBit) {
    for (uint8_t after : {0x00, 0xFF}) {
        const uint8_t data[2] = {0x5B, after};  // x 1011 011: white 4, black 4 from bit 1
        BitReader reader(data, 1, 0, 1);
        std::vector<uint8_t> row(2, 0);
        EXPECT_EQ(CcittDecodeRow1D(&reader, row.data(), 8), kOk);
        EXPECT_EQ(row[0], 0x0F);
        EXPECT_EQ(reader.byte, 1u);
        EXPECT_EQ(reader.bit, 0u);
    }
}

// Black runs of every length at every bit offset set exactly their pixels.
TEST(CcittWriteBlack, EveryRunAndOffset) {
    for (uint32_t at = 0; at < 16; ++at) {
        for (uint32_t run = 0; run < 40; ++run) {
            std::vector<uint8_t> row(8, 0);
            CcittWriteBlack(row.data(), at, run);
            for (uint32_t px = 0; px < 64; ++px) {
                const bool set = (row[px / 8] >> (7 - px % 8)) & 1;
                ASSERT_EQ(set, px >= at && px < at + run) << "at " << at << " run " << run << " pixel " << px;
            }
        }
    }
}

}  // namespace
}  // namespace pxtiff
