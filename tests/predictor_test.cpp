// Undoing horizontal differencing: the running sums per component, modulo
// 256, for the common layouts and the plain loop, and the buffer bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/predictor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The definition, byte by byte, as the reference.
Bytes Reference(const Bytes &row, uint32_t s) {
    Bytes out = row;
    for (size_t i = s; i < out.size(); ++i) out[i] = static_cast<uint8_t>(out[i] + out[i - s]);
    return out;
}

struct Case {
    const char *name;
    uint16_t samplesPerPixel;
    uint32_t width;
    Bytes row;
    Bytes expected;
};

// Runs the predictor with buffers of exactly the sizes FetchRow gives
// (n + 12 each) plus a guard after them that must stay as it was.
Bytes Undo(uint16_t spp, uint32_t width, const Bytes &row) {
    const size_t n = row.size();
    Bytes aux(n + 12 + 32, 0xEE), pred(n + 12 + 32, 0xEE);
    EXPECT_EQ(pxtiff::UndoPredictor(8, spp, width, row.data(), aux.data(), pred.data()), 0);
    for (size_t i = n + 12; i < aux.size(); ++i) {
        EXPECT_EQ(aux[i], 0xEE) << "auxBuf written past its end at " << i;
        EXPECT_EQ(pred[i], 0xEE) << "predBuf written past its end at " << i;
    }
    return Bytes(pred.begin(), pred.begin() + static_cast<long>(n));
}

class Predictor : public ::testing::TestWithParam<Case> {};

TEST_P(Predictor, UndoesTheDifferences) {
    const Case &c = GetParam();
    const Bytes row = c.row;
    EXPECT_EQ(Undo(c.samplesPerPixel, c.width, c.row), c.expected);
    EXPECT_EQ(c.row, row);  // the decoded row is left as it was
    EXPECT_EQ(Undo(c.samplesPerPixel, c.width, c.row), c.expected);  // and gives the same again
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Predictor,
    ::testing::Values(Case{"OneSampleWraps", 1, 4, {0x10, 0x05, 0xFB, 0x01}, {0x10, 0x15, 0x10, 0x11}},
                      Case{"ThreeSamples", 3, 2, {0x10, 0x20, 0x30, 0x01, 0x02, 0xFF}, {0x10, 0x20, 0x30, 0x11, 0x22, 0x2F}},
                      Case{"FourSamples", 4, 2, {1, 2, 3, 4, 0x10, 0x10, 0x10, 0x10}, {1, 2, 3, 4, 0x11, 0x12, 0x13, 0x14}},
                      Case{"TwoSamples", 2, 2, {0xF0, 0x01, 0xF0, 0x02}, {0xF0, 0x01, 0xE0, 0x03}},
                      Case{"WidthOneGrey", 1, 1, {0x99}, {0x99}},
                      Case{"WidthOneRgb", 3, 1, {0x99, 0x01, 0xFE}, {0x99, 0x01, 0xFE}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(PredictorLayouts, MatchTheDefinitionForManyWidths) {
    // The fast paths for 1 and 3 samples and the plain loop give the running
    // sums for every row length, including lengths no multiple of 8 or 3.
    for (uint16_t spp : {uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{4}, uint16_t{5}}) {
        for (uint32_t width : {1u, 2u, 3u, 7u, 8u, 9u, 10u, 17u, 100u, 4099u}) {
            SCOPED_TRACE(::testing::Message() << "spp " << spp << " width " << width);
            Bytes row(width * spp);
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 131 + 7);
            EXPECT_EQ(Undo(spp, width, row), Reference(row, spp));
        }
    }
}

TEST(PredictorLayouts, LongestRowStaysInsideBuffers) {
    // 65535 bytes, the longest row there is; RGB with a width of 21845 pixels.
    for (uint16_t spp : {uint16_t{1}, uint16_t{3}, uint16_t{5}}) {
        SCOPED_TRACE(spp);
        const uint32_t width = 65535u / spp;
        Bytes row(width * spp);
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i ^ (i >> 8));
        EXPECT_EQ(Undo(spp, width, row), Reference(row, spp));
    }
}

TEST(PredictorLayouts, OtherDepthsWriteNothing) {
    Bytes row = {1, 2, 3, 4}, aux(16, 0xEE), pred(16, 0xEE);
    EXPECT_NE(pxtiff::UndoPredictor(4, 1, 8, row.data(), aux.data(), pred.data()), 0);
    EXPECT_EQ(pred, Bytes(16, 0xEE));
    EXPECT_EQ(aux, Bytes(16, 0xEE));
    EXPECT_NE(pxtiff::UndoPredictorInto(16, 1, 2, row.data(), pred.data(), 4), 0);
    EXPECT_EQ(pred, Bytes(16, 0xEE));
}

// Undone straight into a delivered row of any length: the undone bytes that
// fit, then zeros, and not a byte past it; the decoded row is left as it was.
TEST(PredictorLayouts, StraightIntoTheRowGivesWhatPredBufWouldHold) {
    for (uint16_t spp : {uint16_t{1}, uint16_t{2}, uint16_t{3}, uint16_t{4}, uint16_t{5}}) {
        for (uint32_t width : {1u, 2u, 5u, 17u, 100u}) {
            Bytes row(width * spp);
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 37 + 11);
            const Bytes kept = row;
            const Bytes undone = Reference(row, spp);
            for (uint32_t outBytes : {0u, 1u, uint32_t(row.size() / 2), uint32_t(row.size()), uint32_t(row.size() + 9)}) {
                SCOPED_TRACE(::testing::Message() << "spp " << spp << " width " << width << " out " << outBytes);
                Bytes out(outBytes + 16, 0xEE);
                EXPECT_EQ(pxtiff::UndoPredictorInto(8, spp, width, row.data(), out.data(), outBytes), 0);
                Bytes expected(outBytes, 0);
                std::copy(undone.begin(), undone.begin() + std::min<long>(outBytes, long(undone.size())), expected.begin());
                EXPECT_EQ(Bytes(out.begin(), out.begin() + outBytes), expected);
                EXPECT_EQ(Bytes(out.begin() + outBytes, out.end()), Bytes(16, 0xEE));
                EXPECT_EQ(row, kept);
            }
        }
    }
    // A row longer than 65535 bytes is undone over its length taken to 16
    // bits, as the row size is: 21846 RGB pixels are 65538 bytes, so 2.
    Bytes row(65538, 1), out(65538, 0xEE);
    EXPECT_EQ(pxtiff::UndoPredictorInto(8, 3, 21846, row.data(), out.data(), 4), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{1, 1, 0, 0, 0xEE}));
}

}  // namespace

// 16-bit samples: the differences are on the sample values, read in the
// file's byte order, so a carry out of the low byte reaches the high byte,
// which differencing of bytes would lose; the row keeps the file's order.
namespace {

struct Case16 {
    const char *name;
    uint16_t spp;
    uint32_t width;
    std::vector<uint16_t> row, expected;
};

class Predictor16 : public ::testing::TestWithParam<Case16> {};

TEST_P(Predictor16, UndoesStoredSamplesInTheFilesOrder) {
    const Case16 &c = GetParam();
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        auto stored = [big](const std::vector<uint16_t> &v) {
            std::vector<uint8_t> b;
            for (uint16_t x : v) {
                b.push_back(uint8_t(big ? x >> 8 : x));
                b.push_back(uint8_t(big ? x : x >> 8));
            }
            return b;
        };
        std::vector<uint8_t> row = stored(c.row);
        const size_t n = row.size();
        row.resize(n + 8, 0xEE);
        pxtiff::UndoPredictor16(row.data(), c.width * c.spp, c.spp, big);
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + long(n)), stored(c.expected));
        for (size_t i = n; i < row.size(); ++i) EXPECT_EQ(row[i], 0xEE) << "written past the row at " << i;
        // At an odd address.
        std::vector<uint8_t> odd(n + 1);
        const std::vector<uint8_t> in = stored(c.row);
        std::memcpy(odd.data() + 1, in.data(), n);
        pxtiff::UndoPredictor16(odd.data() + 1, c.width * c.spp, c.spp, big);
        EXPECT_EQ(std::vector<uint8_t>(odd.begin() + 1, odd.end()), stored(c.expected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Predictor16,
    ::testing::Values(Case16{"GreyCarriesIntoTheHighByte", 1, 4, {0x00FF, 0x0001, 0xFFFF, 0x0002}, {0x00FF, 0x0100, 0x00FF, 0x0101}},
                      Case16{"RgbPerComponent", 3, 2, {1000, 2000, 65535, 10, 20, 1}, {1000, 2000, 65535, 1010, 2020, 0}},
                      Case16{"GreyAlphaTwoSamples", 2, 3, {5, 7, 1, 1, 65535, 65535}, {5, 7, 6, 8, 5, 7}},
                      Case16{"OnePixelUnchanged", 4, 1, {9, 8, 7, 6}, {9, 8, 7, 6}}),
    [](const ::testing::TestParamInfo<Case16> &info) { return std::string(info.param.name); });

}  // namespace
