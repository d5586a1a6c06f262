// The code tables and the 13-bit lookups built from them.
#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

#include "decode/ccitt.h"
#include "decode/ccitt_1d.h"
#include "decode/ccitt_tables.h"
#include "platform/memory_testing.h"
#include "tiff/image_desc.h"
#include "tiff/status.h"

namespace pxtiff {
namespace {

std::vector<uint8_t> Lookup(bool black) {
    std::vector<uint8_t> lookup(kCcittLookupSize);
    CcittBuildLookup(kCcittCodeCount, (black ? kCcittBlackCodes : kCcittWhiteCodes).data(),
                     (black ? kCcittBlackLengths : kCcittWhiteLengths).data(), kCcittLookupBits, lookup.data());
    return lookup;
}

struct Range {
    const char *name;
    bool black;
    uint16_t first, last;
    uint8_t entry;
};

const Range kRanges[] = {
    {"white 0 is 00110101", false, 1696, 1727, 0},
    {"white 1 is 000111", false, 896, 1023, 1},
    {"white make-up 64 is 11011", false, 6912, 7167, 64},
    {"black 2 is 11", true, 6144, 8191, 2},
    {"black make-up 1728 is 13 bits", true, 101, 101, 90},
    {"black make-up 64 is 0000001111", true, 120, 127, 64},
    {"extended 1792 (white)", false, 32, 35, 91},
    {"extended 1792 (black)", true, 32, 35, 91},
    {"extended 2560 (white)", false, 62, 63, 103},
    {"extended 2560 (black)", true, 62, 63, 103},
    {"eight 0 bits begin no code (white)", false, 0, 31, kCcittNoCode},
    {"eight 0 bits begin no code (black)", true, 0, 31, kCcittNoCode},
};

TEST(CcittLookup, EdgeRanges) {
    const std::vector<uint8_t> lookups[2] = {Lookup(false), Lookup(true)};
    for (const Range &r : kRanges) {
        const std::vector<uint8_t> &lookup = lookups[r.black];
        for (uint32_t i = r.first; i <= r.last; ++i) EXPECT_EQ(lookup[i], r.entry) << r.name << " index " << i;
        // The neighbours belong to other codes.
        if (r.first > 0) {
            EXPECT_NE(lookup[r.first - 1], r.entry) << r.name;
        }
        if (r.last + 1u < kCcittLookupSize) {
            EXPECT_NE(lookup[r.last + 1], r.entry) << r.name;
        }
    }
}

TEST(CcittLookup, OnlyIndicesBelow32BeginNoCode) {
    for (bool black : {false, true}) {
        const std::vector<uint8_t> lookup = Lookup(black);
        for (uint32_t i = 32; i < kCcittLookupSize; ++i) {
            ASSERT_NE(lookup[i], kCcittNoCode) << (black ? "black" : "white") << " index " << i;
        }
    }
}

// The codes of each colour are prefix-free and every lookup entry points at
// the one code its index begins with: each code fills exactly 2^(13-L) indices.
TEST(CcittTables, PrefixFreeWithLengthsInRange) {
    struct Colour {
        const char *name;
        const CcittCodeTable &codes, &lengths;
        uint8_t minLength, maxLength;
    };
    const Colour colours[] = {{"white", kCcittWhiteCodes, kCcittWhiteLengths, 4, 12},
                              {"black", kCcittBlackCodes, kCcittBlackLengths, 2, 13}};
    for (const Colour &c : colours) {
        for (int k = 0; k < kCcittCodeCount; ++k) {
            ASSERT_GE(c.lengths[k], c.minLength) << c.name << " " << k;
            ASSERT_LE(c.lengths[k], c.maxLength) << c.name << " " << k;
            ASSERT_LT(c.codes[k], 1u << c.lengths[k]) << c.name << " " << k;
            for (int j = 0; j < kCcittCodeCount; ++j) {
                if (j == k || c.lengths[j] < c.lengths[k]) continue;
                // code k must not be a prefix of code j
                const uint32_t head = c.codes[j] >> (c.lengths[j] - c.lengths[k]);
                ASSERT_NE(head, c.codes[k]) << c.name << " code " << k << " is a prefix of code " << j;
            }
        }
        const std::vector<uint8_t> lookup = Lookup(&c == &colours[1]);
        std::vector<uint32_t> filled(kCcittCodeCount);
        for (uint8_t e : lookup) {
            if (e != kCcittNoCode) ++filled[e];
        }
        for (int k = 0; k < kCcittCodeCount; ++k) {
            EXPECT_EQ(filled[k], 1u << (13 - c.lengths[k])) << c.name << " " << k;
        }
    }
}

TEST(CcittTables, NamedEntries) {
    EXPECT_EQ(kCcittWhiteCodes[0], 53);
    EXPECT_EQ(kCcittWhiteLengths[0], 8);
    EXPECT_EQ(kCcittBlackCodes[2], 3);
    EXPECT_EQ(kCcittBlackLengths[2], 2);
    EXPECT_EQ(kCcittBlackCodes[90], 101);
    EXPECT_EQ(kCcittBlackLengths[90], 13);
    for (int k = 91; k < kCcittCodeCount; ++k) {
        EXPECT_EQ(kCcittWhiteCodes[k], kCcittBlackCodes[k]) << k;
        EXPECT_EQ(kCcittWhiteLengths[k], kCcittBlackLengths[k]) << k;
    }
    EXPECT_EQ(kCcittWhiteCodes[91], 8);
    EXPECT_EQ(kCcittWhiteLengths[91], 11);
    EXPECT_EQ(CcittRunOf(63), 63);
    EXPECT_EQ(CcittRunOf(64), 64);
    EXPECT_EQ(CcittRunOf(90), 1728);
    EXPECT_EQ(CcittRunOf(103), 2560);
    for (int n = 0; n <= 8; ++n) {
        EXPECT_EQ(kCcittMask16[n], (1u << n) - 1);
        EXPECT_EQ(kCcittMask8[n], (1u << n) - 1);
    }
}

// The run tables the decoders read hold, at every 13-bit index, the run and
// length of the code the lookup names there, and 0 where it names none.
TEST(CcittTables, RunTablesMatchTheLookups) {
    for (bool black : {false, true}) {
        const std::vector<uint8_t> lookup = Lookup(black);
        const CcittRunTable &runs = black ? kCcittBlackRuns : kCcittWhiteRuns;
        const auto &lengths = black ? kCcittBlackLengths : kCcittWhiteLengths;
        for (uint32_t i = 0; i < kCcittLookupSize; ++i) {
            const uint8_t k = lookup[i];
            const uint16_t expected =
                k == kCcittNoCode ? 0 : static_cast<uint16_t>(CcittRunOf(k) << kCcittRunShift | lengths[k]);
            ASSERT_EQ(runs[i], expected) << black << " index " << i;
        }
    }
}

// The pair table names, for every window, the white and the black
// terminating code the run tables read one after the other there, when both
// fit its bits, and nothing otherwise.
TEST(CcittTables, PairsAreTwoRunsOfTheRunTables) {
    uint32_t pairs = 0;
    for (uint32_t i = 0; i < (1u << kCcittPairBits); ++i) {
        const uint32_t window = i << (kCcittLookupBits - kCcittPairBits);  // 13 bits, the rest 0
        const uint32_t white = kCcittWhiteRuns[window];
        const uint32_t whiteLength = white & ((1u << kCcittRunShift) - 1);
        uint16_t expected = 0;
        if (whiteLength != 0 && (white >> kCcittRunShift) < kCcittFirstMakeUp && whiteLength < kCcittPairBits) {
            // The black code after it, from the bits of the index that follow.
            const uint32_t after = (window << whiteLength) & ((1u << kCcittLookupBits) - 1);
            const uint32_t black = kCcittBlackRuns[after];
            const uint32_t blackLength = black & ((1u << kCcittRunShift) - 1);
            if (blackLength != 0 && (black >> kCcittRunShift) < kCcittFirstMakeUp &&
                whiteLength + blackLength <= kCcittPairBits) {
                expected = static_cast<uint16_t>((white >> kCcittRunShift) | (black >> kCcittRunShift) << 6 |
                                                 (whiteLength + blackLength) << 12);
            }
        }
        ASSERT_EQ(kCcittWhiteBlackPairs[i], expected) << "index " << i;
        if (expected != 0) ++pairs;
    }
    EXPECT_GT(pairs, (1u << kCcittPairBits) / 2);  // most windows begin with a pair
}

// The record failing to be allocated or locked
// gives 1001; nothing is left allocated and no lock is held.
TEST(CcittOpen, AllocationFailure) {
    for (bool lock : {false, true}) {
        const int64_t before = pxmem::LiveBlocks();
        ImageDesc desc;
        ResetImageDesc(&desc);
        pxmem::ResetCounters();
        if (lock)
            pxmem::FailLockAt(1);
        else
            pxmem::FailAllocAt(1);
        EXPECT_EQ(CcittOpen(&desc), kNoMemory) << lock;
        pxmem::ResetCounters();
        EXPECT_EQ(desc.decoderState, nullptr);
        EXPECT_EQ(pxmem::HeldLocks(), 0);
        EXPECT_EQ(pxmem::LiveBlocks(), before);
        ReleaseImageDesc(&desc);
        EXPECT_EQ(pxmem::LiveBlocks(), before);
    }
}

// A two-dimensional image's record is followed by its two change lists; a
// one-dimensional image's has none.
TEST(CcittOpen, ChangeListsOfTwoDimensionalImages) {
    for (uint16_t compression : {2, 4}) {
        ImageDesc desc;
        ResetImageDesc(&desc);
        desc.Rec(kPosCompression).SetShortValue(compression);
        desc.Rec(kPosImageWidth).SetShortValue(2548);
        ASSERT_EQ(CcittOpen(&desc), kOk);
        auto *state = static_cast<CcittState *>(GlobalLock(desc.decoderState));
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->changeCapacity, compression == 4 ? CcittChangeCapacity(2548) : 0u);
        EXPECT_EQ(state->changesValid, 0u);
        if (compression == 4) {
            // Both lists lie inside the block: fill them whole.
            std::fill(state->ChangeList(0), state->ChangeList(1) + state->changeCapacity, uint16_t{7});
        }
        GlobalUnlock(desc.decoderState);
        EXPECT_EQ(pxmem::HeldLocks(), 0);
        ReleaseImageDesc(&desc);
    }
}

}  // namespace
}  // namespace pxtiff
