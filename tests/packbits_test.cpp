// PackBits decoding: the cutting rules at row ends, the no-operation byte,
// the run lengths, data that ends early, and rows of 32768 bytes and more.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decode/packbits.h"
#include "platform/memory_testing.h"
#include "platform/win32_memory.h"
#include "support/coders.h"
#include "support/packbits_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A moveable block holding `bytes`, followed by `extra` bytes of `fill`. It
// has one byte at least: a moveable block of 0 bytes cannot be locked (the
// filter's compressed-strip buffer always has room to spare, even for no data).
HGLOBAL Block(const Bytes &bytes, size_t extra = 0, uint8_t fill = 0) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, std::max<size_t>(1, bytes.size() + extra));
    uint8_t *p = static_cast<uint8_t *>(GlobalLock(h));
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    std::memset(p + bytes.size(), fill, extra);
    GlobalUnlock(h);
    return h;
}

Bytes Contents(HGLOBAL h, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(h));
    Bytes out(p, p + n);
    GlobalUnlock(h);
    return out;
}

// Decodes a strip through PackBitsDecodeStrip into a buffer of rows x
// rowBytes + 128 bytes that starts out as `initial` (repeated).
Bytes DecodeStrip(const Bytes &input, uint16_t rowBytes, uint16_t rows, uint8_t initial = 0xCC,
                  uint32_t inputBytes = UINT32_MAX) {
    if (inputBytes == UINT32_MAX) inputBytes = static_cast<uint32_t>(input.size());
    const size_t outBytes = static_cast<size_t>(rows) * rowBytes + 128;
    HGLOBAL raw = Block(input);
    HGLOBAL strip = Block({}, outBytes, initial);
    EXPECT_EQ(pxtiff::PackBitsDecodeStrip(raw, strip, rowBytes, rows, inputBytes), 0);
    Bytes out = Contents(strip, outBytes);
    GlobalFree(strip);
    GlobalFree(raw);
    return out;
}

Bytes Encode(const Bytes &data, size_t rowBytes) { return pxtest::PackBitsEncode(data, rowBytes); }

struct RowCase {
    const char *name;
    Bytes input;
    uint32_t rowLength;
    Bytes row;          // the decoded row
    size_t consumed;    // input bytes the row used (where the next row starts)
};

class PackBitsRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(PackBitsRow, DecodesExactlyOneRow) {
    const RowCase &c = GetParam();
    Bytes out(c.rowLength + 16, 0xEE);
    const uint8_t *in = c.input.data();
    uint8_t *o = out.data();
    EXPECT_EQ(pxtiff::PackBitsDecodeRow(in, c.input.data() + c.input.size(), o, c.rowLength), 0);
    EXPECT_EQ(static_cast<size_t>(o - out.data()), c.rowLength);
    EXPECT_EQ(static_cast<size_t>(in - c.input.data()), c.consumed);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.rowLength), c.row);
    // Nothing past the row's end is written.
    for (size_t i = c.rowLength; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "byte " << i;
}

Bytes Repeat(uint8_t v, size_t n) { return Bytes(n, v); }
Bytes Ramp(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}
Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackBitsRow,
    ::testing::Values(
        RowCase{"RepeatCutAtRowEnd", {0x02, 0x11, 0x22, 0x33, 0xFE, 0x44, 0x99}, 4, {0x11, 0x22, 0x33, 0x44}, 6},
        RowCase{"RepeatLongerThanRow", {0xFB, 0x77, 0x99}, 4, {0x77, 0x77, 0x77, 0x77}, 2},
        RowCase{"LiteralCutLeavesRestForNextRow", {0x04, 0x11, 0x22, 0x33, 0x44, 0xFD, 0xAA}, 4,
                {0x11, 0x22, 0x33, 0x44}, 5},
        RowCase{"NoOperationSkipped", {0x80, 0x80, 0x00, 0x5A, 0x99}, 1, {0x5A}, 4},
        RowCase{"NoOperationBetweenRuns", {0x00, 0x01, 0x80, 0xFF, 0x02}, 3, {0x01, 0x02, 0x02}, 5},
        RowCase{"Control81Gives128Copies", {0x81, 0x3C}, 128, Repeat(0x3C, 128), 2},
        RowCase{"ControlFFGives2Copies", {0xFF, 0x3C, 0x00, 0x01}, 3, {0x3C, 0x3C, 0x01}, 4},
        RowCase{"Control7FGives128Literals", Cat({0x7F}, Ramp(128)), 128, Ramp(128), 129},
        RowCase{"RowOfZeroBytesReadsNothing", {0x00, 0x01}, 0, {}, 0}),
    [](const ::testing::TestParamInfo<RowCase> &info) { return std::string(info.param.name); });

TEST(PackBitsStrip, RowsContinueWhereThePreviousStopped) {
    // The literal of five is cut to four; its fifth byte (FD) starts row 2 as
    // a repeat run of AA.
    const Bytes input = {0x04, 0x11, 0x22, 0x33, 0x44, 0xFD, 0xAA};
    const Bytes out = DecodeStrip(input, 4, 2);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0x11, 0x22, 0x33, 0x44, 0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(out[8], 0xCC);  // nothing after the strip's rows
}

TEST(PackBitsStrip, NoRowsLeavesBufferUntouched) {
    const Bytes out = DecodeStrip({0x00, 0x11}, 4, 0);
    EXPECT_EQ(out, Bytes(128, 0xCC));
}

TEST(PackBitsStrip, InputEndingEarlyZeroesTheRowsNotReached) {
    struct Case {
        const char *name;
        Bytes input;
        Bytes expected;  // 3 rows of 4 bytes
    };
    const Case cases[] = {
        {"EndsBetweenRuns", {0xFD, 0x11, 0x01, 0x22, 0x33}, {0x11, 0x11, 0x11, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0}},
        {"EndsInsideLiteral", {0xFD, 0x11, 0x03, 0x22}, {0x11, 0x11, 0x11, 0x11, 0x22, 0, 0, 0, 0, 0, 0, 0}},
        {"EndsAfterRepeatControl", {0xFD, 0x11, 0xFD}, {0x11, 0x11, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"OnlyNoOperations", {0x80, 0x80, 0x80}, Bytes(12, 0)},
        {"Empty", {}, Bytes(12, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes out = DecodeStrip(c.input, 4, 3);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), c.expected);
        EXPECT_EQ(out[12], 0xCC);
    }
}

TEST(PackBitsStrip, NeverReadsPastInputBytes) {
    // The block holds more bytes after the strip's (a literal of EE bytes);
    // the decoder is told only of the first five and must not use the rest.
    const Bytes strip = {0xFD, 0x11, 0x01, 0x22, 0x33};
    HGLOBAL raw = Block(Cat(strip, {0x7F}), 127, 0xEE);
    HGLOBAL out = Block({}, 3 * 64 + 128, 0xCC);
    EXPECT_EQ(pxtiff::PackBitsDecodeStrip(raw, out, 64, 3, static_cast<uint32_t>(strip.size())), 0);
    const Bytes got = Contents(out, 3 * 64);
    Bytes expected(3 * 64, 0);
    expected[0] = expected[1] = expected[2] = expected[3] = 0x11;
    expected[4] = 0x22;
    expected[5] = 0x33;
    EXPECT_EQ(got, expected);
    GlobalFree(out);
    GlobalFree(raw);
}

TEST(PackBitsStrip, LongRowsDecodeLikeShortOnes) {
    // Rows of 32768 bytes and more, with a run that passes each row's end
    // (the counter must neither wrap nor turn negative).
    for (uint16_t rowBytes : {uint16_t{32767}, uint16_t{32768}, uint16_t{40000}, uint16_t{65535}}) {
        SCOPED_TRACE(rowBytes);
        Bytes data = Ramp(2u * rowBytes);
        for (size_t i = 100; i < 20000; ++i) data[i] = 0x42;  // a long stretch of repeat runs
        Bytes input = Encode(data, rowBytes);
        const Bytes out = DecodeStrip(input, rowBytes, 2);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
        EXPECT_EQ(out[data.size()], 0xCC);
    }
    // One repeat run of 128 claimed for the last byte of a 40000-byte row.
    Bytes input;
    for (int i = 0; i < 312; ++i) input.insert(input.end(), {0x81, 0x10});  // 39936 bytes
    input.insert(input.end(), {0xC2, 0x20});                                // 63 copies
    input.insert(input.end(), {0x81, 0x30, 0xFF, 0x40});  // 128 claimed, 1 written; then row 2
    const Bytes out = DecodeStrip(input, 40000, 2);
    EXPECT_EQ(out[39935], 0x10);
    EXPECT_EQ(out[39936], 0x20);
    EXPECT_EQ(out[39998], 0x20);
    EXPECT_EQ(out[39999], 0x30);
    EXPECT_EQ(out[40000], 0x40);
    EXPECT_EQ(out[40001], 0x40);
    EXPECT_EQ(out[40002], 0x00);  // row 2 ran out of data
}

TEST(PackBitsStrip, LockFailureTouchesNothing) {
    for (uint32_t failing : {1u, 2u}) {
        SCOPED_TRACE(failing);
        HGLOBAL raw = Block({0xFD, 0x11});
        HGLOBAL strip = Block({}, 4 + 128, 0xCC);
        const int64_t locksBefore = pxmem::HeldLocks();
        pxmem::ResetCounters();
        pxmem::FailLockAt(failing);
        EXPECT_EQ(pxtiff::PackBitsDecodeStrip(raw, strip, 4, 1, 2), 0);
        pxmem::ResetCounters();
        EXPECT_EQ(pxmem::HeldLocks(), locksBefore);
        EXPECT_EQ(Contents(strip, 4), Bytes(4, 0xCC));
        GlobalFree(strip);
        GlobalFree(raw);
    }
}

// --- the decoders against the ones of earlier builds -------------------------

struct Rng {
    uint64_t x;
    uint32_t Next() {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(x >> 33);
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
};

// Strip data of random make: PackBits of a picture with runs and noise, or
// random bytes (runs that cross row ends, no-operation bytes), perhaps cut short.
Bytes RandomInput(Rng &rng, uint16_t rowBytes, uint16_t rows) {
    Bytes input;
    if (rng.Below(2) == 0) {
        Bytes data(static_cast<size_t>(rowBytes) * rows);
        uint8_t v = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            if (rng.Below(8) == 0) v = static_cast<uint8_t>(rng.Next());
            data[i] = rng.Below(3) == 0 ? static_cast<uint8_t>(rng.Next()) : v;
        }
        input = Encode(data, rowBytes);
    } else {
        input.resize(rng.Below(4000));
        for (auto &b : input) b = static_cast<uint8_t>(rng.Below(5) == 0 ? 0x80 : rng.Next());
    }
    if (rng.Below(4) == 0) input.resize(rng.Below(static_cast<uint32_t>(input.size()) + 1));
    return input;
}

TEST(PackBitsDifferential, SameAsTheDecodersOfEarlierBuilds) {
    Rng rng{2024};
    for (int trial = 0; trial < 3000; ++trial) {
        const uint16_t rowBytes = static_cast<uint16_t>(rng.Below(8) == 0 ? 1 + rng.Below(3000) : 1 + rng.Below(300));
        const uint16_t rows = static_cast<uint16_t>(rng.Below(12));
        const Bytes input = RandomInput(rng, rowBytes, rows);
        // The block may hold more than the strip's bytes; only inputBytes count.
        Bytes block = input;
        for (uint32_t i = 0, extra = rng.Below(200); i < extra; ++i) block.push_back(static_cast<uint8_t>(rng.Next()));
        const uint32_t inputBytes = static_cast<uint32_t>(input.size());
        const size_t outBytes = static_cast<size_t>(rows) * rowBytes + 128;
        Bytes initial(outBytes);
        for (auto &b : initial) b = static_cast<uint8_t>(rng.Next());

        HGLOBAL raw = Block(block);
        HGLOBAL strip = Block(initial);
        HGLOBAL stripRef = Block(initial);
        EXPECT_EQ(pxtiff::PackBitsDecodeStrip(raw, strip, rowBytes, rows, inputBytes), 0);
        pxtest::packbits_reference::DecodeStrip(raw, stripRef, rowBytes, rows, inputBytes);
        ASSERT_EQ(Contents(strip, outBytes), Contents(stripRef, outBytes)) << "trial " << trial;
        GlobalFree(stripRef);
        GlobalFree(strip);
        GlobalFree(raw);

        // One row alone: the same status, positions and bytes.
        Bytes row = initial, rowRef = initial;
        const uint8_t *in = input.data(), *inRef = input.data();
        uint8_t *o = row.data(), *oRef = rowRef.data();
        const uint32_t length = std::min<uint32_t>(rowBytes, static_cast<uint32_t>(outBytes));
        const uint16_t status = pxtiff::PackBitsDecodeRow(in, input.data() + inputBytes, o, length);
        const uint16_t statusRef = pxtest::packbits_reference::DecodeRow(inRef, input.data() + inputBytes, oRef, length);
        ASSERT_EQ(status, statusRef) << "trial " << trial;
        ASSERT_EQ(in - input.data(), inRef - input.data()) << "trial " << trial;
        ASSERT_EQ(o - row.data(), oRef - rowRef.data()) << "trial " << trial;
        ASSERT_EQ(row, rowRef) << "trial " << trial;
    }
}

}  // namespace
