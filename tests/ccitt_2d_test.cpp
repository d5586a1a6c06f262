// Two-dimensional rows: the modes against a reference row, uncompressed mode,
// the codes that give no pixels, the end of the page, and the failures.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "decode/bit_reader.h"
#include "decode/ccitt_2d.h"
#include "support/bit_writer.h"
#include "support/ccitt_codes.h"
#include "tiff/status.h"

namespace pxtiff {
namespace {

using pxtest::BitWriter;

// Decodes a row against `ref` as the strip code does: the reference as its
// change list. A row decoded whole must leave the change list of what it wrote.
Status Decode2D(SaveArea &save, BitReader *reader, uint8_t *row, uint16_t width, const uint8_t *ref) {
    std::vector<uint16_t> refList(CcittChangeCapacity(width)), rowList(CcittChangeCapacity(width));
    CcittListChanges(ref, width, refList.data());
    uint32_t count = 0;
    const Status status = CcittDecodeRow2D(save, reader, row, width, refList.data(), rowList.data(), &count);
    if (status == kOk && !save.blankRest) {
        std::vector<uint16_t> expected(CcittChangeCapacity(width));
        const uint32_t n = CcittListChanges(row, width, expected.data());
        EXPECT_EQ(count, n);
        EXPECT_EQ(std::vector<uint16_t>(rowList.begin(), rowList.begin() + 1 + n + kCcittChangeEnds),
                  std::vector<uint16_t>(expected.begin(), expected.begin() + 1 + n + kCcittChangeEnds));
    }
    return status;
}

struct Case {
    const char *name;
    std::vector<uint8_t> ref;  // reference row (padded with white)
    const char *bits;
    uint16_t width;
    uint16_t status;
    std::vector<uint8_t> row;  // expected leading bytes (the rest 0)
    uint32_t endBits;          // bits consumed on success
    uint16_t blankRest = 0;
};

const Case kCases[] = {
    {"vertical 0 on a white reference", {0x00}, "1", 8, kOk, {0x00}, 1},
    {"three vertical 0 follow the reference", {0x38}, "1 1 1", 8, kOk, {0x38}, 3},
    {"pass keeps the colour", {0x38}, "0001 1", 8, kOk, {0x00}, 5},
    {"vertical -1 at pixel 0 gives a run of 0", {0x80}, "010 1 1", 8, kOk, {0x80}, 5},
    {"horizontal fills the row", {0x00}, "001 1000 11", 5, kOk, {0x18}, 9},
    {"horizontal with make-up codes", {0x00}, "001 11011 00110101 000011010100", 100, kOk,
     {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, 28},
    {"vertical -2 and -3 against the reference",
     {0x0F},  // pixels 4 to 7 black: b1 = 4, then 8
     "000010 0000010 1", 8, kOk, {0x38}, 14},
    {"vertical -2 to the left of a0 gives a run of 0", {0x0F}, "0000011 000010 1", 8, kOk, {0x00}, 14},
    {"uncompressed pixels", {0x00}, "0000001111 01 1 000000010 1", 8, kOk, {0x60}, 23},
    {"uncompressed exit takes its colour from the window", {0x00}, "0000001111 0000000000001 1 1", 8, kOk,
     {0x00}, 25},
    {"single EOL after pass does nothing", {0x38}, "0001 000000000001 1", 8, kOk, {0x00}, 17},
    {"single EOL after vertical switches the colour", {0x38}, "1 000000000001 1", 8, kOk, {0x00}, 14},
    {"skipped code of nine bits", {0x00}, "000000001 1", 8, kOk, {0x00}, 10},
    {"thirteen 0 bits take the bit after them", {0x00}, "0000000000000 1 1", 8, kOk, {0x00}, 15},
    {"end of page", {0x00}, "000000000001 000000000001", 8, kOk, {0x00}, 0, 1},
    {"horizontal run past width", {0x00}, "001 1000 0011", 6, kCcittRunsPastWidth, {0x00}, 0},
    {"vertical +3 past width", {0x00}, "0000011", 8, kCcittRunsPastWidth, {0x00}, 0},
    {"no run code in horizontal mode", {0x00}, "001 00000000 1", 8, kNoCcittCode, {0x00}, 0},
    {"codes running past the data", {0x00}, "001 1000 0", 8, kNoCcittCode, {0x00}, 0},
    {"zeros to the end of the data do not loop", {0x00}, "0000000000000000 0000000000000000", 8,
     kNoCcittCode, {0x00}, 0},
};

TEST(CcittDecodeRow2D, Cases) {
    for (const Case &c : kCases) {
        BitWriter w;
        w.Bit(true).Bits(c.bits);  // the row starts at bit 1 of its first byte
        const std::vector<uint8_t> &bytes = w.bytes();
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        BitReader reader(data.get(), static_cast<uint32_t>(bytes.size()), 0, 1);
        // The reference row on the heap at its exact size, so that a read past
        // its width shows under the sanitizers.
        const size_t rowBytes = (c.width + 7) / 8;
        std::unique_ptr<uint8_t[]> ref(new uint8_t[rowBytes]());
        std::copy(c.ref.begin(), c.ref.end(), ref.get());
        std::vector<uint8_t> row(rowBytes + 1, 0);
        SaveArea save{};
        EXPECT_EQ(Decode2D(save, &reader, row.data(), c.width, ref.get()),
                  c.status)
            << c.name;
        const uint32_t end = 1 + (c.status == kOk ? c.endBits : 0);
        EXPECT_EQ(reader.byte, end / 8) << c.name;
        EXPECT_EQ(reader.bit, end % 8) << c.name;
        EXPECT_EQ(save.blankRest, c.blankRest) << c.name;
        std::vector<uint8_t> expected = c.row;
        expected.resize(row.size(), 0);
        EXPECT_EQ(row, expected) << c.name;
    }
}

// After a vertical +3 that ends past width the overrun pixels land in the
// byte after the row, and the row is refused.
TEST(CcittDecodeRow2D, OverrunStaysNextToTheRow) {
    BitWriter w;
    w.Bits("0000010 0000011");  // white to b1 - 3 = 6, then black to b1 + 3 = 12 of 9
    BitReader reader(w.bytes().data(), static_cast<uint32_t>(w.bytes().size()));
    const uint8_t ref[2] = {0x00, 0x00};
    std::vector<uint8_t> row(4, 0);
    SaveArea save{};
    EXPECT_EQ(Decode2D(save, &reader, row.data(), 9, ref), kCcittRunsPastWidth);
    EXPECT_EQ(row, (std::vector<uint8_t>{0x03, 0xF0, 0x00, 0x00}));  // pixels 6 to 11
    EXPECT_EQ(reader.byte, 0u);
    EXPECT_EQ(reader.bit, 0u);
}

struct ChangeCase {
    const char *name;
    std::vector<uint8_t> ref;
    uint16_t startBit;  // pixel the search starts at
    uint16_t colour;
    uint16_t limit;
    uint16_t count;
};

const ChangeCase kChangeCases[] = {
    {"first black after whole white bytes", {0x00, 0x00, 0x0F}, 0, 1, 24, 20},
    {"limit stops the search", {0x00, 0x00, 0x0F}, 0, 1, 16, 16},
    {"limit 0", {0x00}, 3, 1, 0, 0},
    {"pixel under the start has the colour", {0x10}, 3, 1, 5, 0},
    {"white after black pixels", {0xF0}, 0, 0, 8, 4},
    {"whole black byte passed", {0x0F, 0xFF, 0x7F}, 4, 0, 20, 12},
    {"no pixel of the colour within the limit", {0x3F, 0xFF}, 2, 0, 14, 14},
    {"to the last pixel of a short row", {0x00}, 2, 1, 6, 6},
};

TEST(CcittFindChange, Cases) {
    for (const ChangeCase &c : kChangeCases) {
        std::unique_ptr<uint8_t[]> ref(new uint8_t[c.ref.size()]);
        std::copy(c.ref.begin(), c.ref.end(), ref.get());
        const uint8_t *p = ref.get() + c.startBit / 8;
        uint16_t bit = c.startBit % 8;
        EXPECT_EQ(CcittFindChange(c.colour, &p, &bit, c.limit), c.count) << c.name;
        const uint32_t end = c.startBit + c.count;
        EXPECT_EQ(p, ref.get() + end / 8) << c.name;
        EXPECT_EQ(bit, end % 8) << c.name;
    }
}

}  // namespace
}  // namespace pxtiff
