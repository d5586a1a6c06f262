// The fax row decoders against the decoders they replaced (kept in
// support/ccitt_reference.h): many random and damaged rows, one- and
// two-dimensional, at every width and start bit, with and without a work
// budget. Every row must come out the same: the pixels (the slack after the
// row included), the status, the position after the row, blankRest and the
// budget left. A row decoded whole must also leave the change list of what it
// wrote, and rows are chained as in a strip, each the reference of the next.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "decode/bit_reader.h"
#include "decode/ccitt_1d.h"
#include "decode/ccitt_2d.h"
#include "support/bit_writer.h"
#include "support/ccitt_reference.h"
#include "tiff/status.h"

namespace pxtiff {
namespace {

using pxtest::BitWriter;
using Rng = std::mt19937;

uint32_t Pick(Rng &rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }

void Code(BitWriter &w, uint32_t value, uint32_t length) {
    for (uint32_t i = length; i-- > 0;) w.Bit(((value >> i) & 1u) != 0);
}

// A run of `run` pixels in one colour: make-up codes (the extended ones for
// long runs), then the terminating code.
void Run(BitWriter &w, bool black, uint32_t run) {
    const auto &codes = black ? kCcittBlackCodes : kCcittWhiteCodes;
    const auto &lengths = black ? kCcittBlackLengths : kCcittWhiteLengths;
    while (run >= 64) {
        const uint32_t m = run >= 2560 ? 2560 : run / 64 * 64;
        const uint32_t k = m / 64 + 63;
        Code(w, codes[k], lengths[k]);
        run -= m;
    }
    Code(w, codes[run], lengths[run]);
}

uint32_t RandomRunLength(Rng &rng, uint32_t width) {
    switch (Pick(rng, 8)) {
    case 0: return 0;
    case 1: return Pick(rng, width + 2);
    case 2: return Pick(rng, 3000);
    default: return Pick(rng, 12);
    }
}

// Random codes of every kind two-dimensional rows meet, mostly vertical ones.
void RandomCodes2D(Rng &rng, BitWriter &w, uint32_t width, uint32_t codes) {
    for (uint32_t c = 0; c < codes; ++c) {
        const uint32_t r = Pick(rng, 100);
        if (r < 40) {
            w.Bits("1");
        } else if (r < 54) {
            w.Bits(Pick(rng, 2) ? "011" : "010");
        } else if (r < 60) {
            w.Bits(Pick(rng, 2) ? "000011" : "000010");
        } else if (r < 64) {
            w.Bits(Pick(rng, 2) ? "0000011" : "0000010");
        } else if (r < 73) {
            w.Bits("0001");
        } else if (r < 88) {
            w.Bits("001");
            bool black = Pick(rng, 2) != 0;
            for (int i = 0; i < 2; ++i, black = !black) Run(w, Pick(rng, 10) ? black : !black, RandomRunLength(rng, width));
        } else if (r < 91) {
            // An extension code, then uncompressed codes and mostly an exit.
            w.Bits("0000001");
            if (Pick(rng, 4) == 0) w.Bit(false);  // the 00000001 form
            Code(w, Pick(rng, 8), 3);
            const uint32_t count = Pick(rng, 12);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t n = 1 + Pick(rng, 14);
                w.Zeros(n - 1);
                if (n <= 13) w.Bit(true);
                if (n >= 7) w.Bit(Pick(rng, 2) != 0);
                if (n >= 7 && Pick(rng, 2)) break;
            }
        } else if (r < 94) {
            w.Eol();
        } else if (r < 97) {
            const uint32_t zeros = 8 + Pick(rng, 6);
            w.Zeros(zeros);
            if (zeros < 13 || Pick(rng, 2)) w.Bit(true);
        } else {
            const uint32_t n = 1 + Pick(rng, 20);
            for (uint32_t i = 0; i < n; ++i) w.Bit(Pick(rng, 2) != 0);
        }
    }
}

// Rows of one-dimensional codes: alternating runs that mostly fill the width,
// with codes of the wrong colour, EOLs and random bits now and then.
void RandomCodes1D(Rng &rng, BitWriter &w, uint32_t width, uint32_t rows) {
    for (uint32_t row = 0; row < rows; ++row) {
        uint32_t left = width;
        bool black = false;
        while (left > 0 || Pick(rng, 8) == 0) {
            uint32_t run = Pick(rng, 4) == 0 ? Pick(rng, left + 1) : std::min<uint32_t>(left, Pick(rng, 20));
            if (Pick(rng, 40) == 0) run = RandomRunLength(rng, width);
            const uint32_t damage = Pick(rng, 200);
            if (damage == 0) {
                w.Eol();
            } else if (damage == 1) {
                const uint32_t n = 1 + Pick(rng, 16);
                for (uint32_t i = 0; i < n; ++i) w.Bit(Pick(rng, 2) != 0);
            } else {
                Run(w, damage == 2 ? !black : black, run);
            }
            left -= std::min(left, run);
            black = !black;
            if (left == 0 && Pick(rng, 3)) break;
        }
        if (Pick(rng, 3) == 0) w.Align();
    }
}

// A reference row of random runs; the bits past the width are random too.
std::vector<uint8_t> RandomRow(Rng &rng, uint32_t width) {
    std::vector<uint8_t> row((width + 7) / 8, 0);
    uint32_t x = 0;
    bool black = Pick(rng, 2) != 0;
    const uint32_t scale = 1 + Pick(rng, 40);
    while (x < width) {
        const uint32_t run = 1 + Pick(rng, scale);
        if (black) {
            for (uint32_t i = x; i < std::min(width, x + run); ++i) row[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
        }
        x += run;
        black = !black;
    }
    if (width % 8) row.back() |= static_cast<uint8_t>(Pick(rng, 256) & (0xFFu >> (width % 8)));
    return row;
}

uint32_t RandomWidth(Rng &rng) {
    switch (Pick(rng, 10)) {
    case 0: return 1 + Pick(rng, 8);
    case 1: return 1000 + Pick(rng, 2600);
    case 2: return 8 * (1 + Pick(rng, 40));
    default: return 1 + Pick(rng, 200);
    }
}

// The data as exactly its bytes on the heap (a read past them shows under the
// sanitizers), after random damage: flipped bits, a cut end.
std::unique_ptr<uint8_t[]> Damaged(Rng &rng, std::vector<uint8_t> bytes, uint32_t *size) {
    if (bytes.empty()) bytes.push_back(0);
    if (Pick(rng, 3) == 0) {
        const uint32_t flips = 1 + Pick(rng, 4);
        for (uint32_t i = 0; i < flips; ++i) bytes[Pick(rng, bytes.size())] ^= static_cast<uint8_t>(1u << Pick(rng, 8));
    }
    if (Pick(rng, 4) == 0) bytes.resize(1 + Pick(rng, bytes.size()));
    *size = static_cast<uint32_t>(bytes.size());
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    return data;
}

struct Outcome {
    uint16_t status;
    uint32_t byte;
    uint16_t bit;
    uint16_t blankRest;
    uint64_t budget;
    std::vector<uint8_t> row;
};

bool operator==(const Outcome &a, const Outcome &b) {
    return a.status == b.status && a.byte == b.byte && a.bit == b.bit && a.blankRest == b.blankRest &&
           a.budget == b.budget && a.row == b.row;
}

std::string Describe(const Outcome &o) {
    std::string s = "status " + std::to_string(o.status) + " at " + std::to_string(o.byte) + "." +
                    std::to_string(o.bit) + " blankRest " + std::to_string(o.blankRest) + " budget " +
                    std::to_string(o.budget) + " row";
    for (uint8_t b : o.row) s += " " + std::to_string(b);
    return s;
}

void ExpectListOf(const std::vector<uint8_t> &row, uint16_t width, const std::vector<uint16_t> &list, uint32_t count,
                  uint32_t seed) {
    std::vector<uint16_t> expected(CcittChangeCapacity(width));
    const uint32_t n = CcittListChanges(row.data(), width, expected.data());
    ASSERT_EQ(count, n) << "seed " << seed;
    for (uint32_t i = 0; i < 1 + n + kCcittChangeEnds; ++i) ASSERT_EQ(list[i], expected[i]) << "seed " << seed << " entry " << i;
}

// How the rows of a chain are coded: all one-dimensionally, all
// two-dimensionally, or either, row by row, as in a T.4 two-dimensional strip.
enum class Coding { kOneD, kTwoD, kMixed };

// Rows decoded one after another from one stream, as a strip does: the row
// decoded last is the next one's reference, and its list when it was whole
// (a one-dimensional row's list too). After a failure the next row starts one
// bit further on.
void Chain(uint32_t seed, Coding coding) {
    Rng rng(seed);
    const uint16_t width = static_cast<uint16_t>(RandomWidth(rng));
    const uint32_t rowBytes = (width + 7) / 8;
    BitWriter w;
    w.Zeros(Pick(rng, 8));
    if (coding == Coding::kTwoD) {
        RandomCodes2D(rng, w, width, 4 + Pick(rng, 4 * width + 40));
    } else if (coding == Coding::kOneD) {
        RandomCodes1D(rng, w, width, 1 + Pick(rng, 6));
    } else {
        for (uint32_t rows = 1 + Pick(rng, 6); rows > 0; --rows) {
            if (Pick(rng, 2)) RandomCodes1D(rng, w, width, 1);
            RandomCodes2D(rng, w, width, 1 + Pick(rng, 2 * width + 20));
        }
    }
    uint32_t size = 0;
    const std::unique_ptr<uint8_t[]> data = Damaged(rng, w.bytes(), &size);
    const bool limited = Pick(rng, 4) == 0;
    uint64_t budgetOld = Pick(rng, 200), budgetNew = budgetOld;

    std::vector<uint8_t> ref = RandomRow(rng, width);
    if (Pick(rng, 3) == 0) std::fill(ref.begin(), ref.end(), 0);
    std::vector<uint16_t> lists[2] = {std::vector<uint16_t>(CcittChangeCapacity(width)),
                                      std::vector<uint16_t>(CcittChangeCapacity(width))};
    uint32_t current = 0, count = 0;
    bool listed = false;
    uint32_t byte = 0;
    uint16_t bit = static_cast<uint16_t>(Pick(rng, 8));
    for (int n = 0; n < 12 && byte < size; ++n) {
        const bool twoD = coding == Coding::kMixed ? Pick(rng, 2) != 0 : coding == Coding::kTwoD;
        // The reference on the heap at its exact size.
        std::unique_ptr<uint8_t[]> refBits(new uint8_t[rowBytes]);
        std::copy(ref.begin(), ref.end(), refBits.get());
        Outcome old{}, now{};
        for (int which = 0; which < 2; ++which) {
            Outcome &o = which == 0 ? old : now;
            BitReader reader(data.get(), size, byte, bit);
            if (limited) reader.budget = which == 0 ? &budgetOld : &budgetNew;
            std::vector<uint8_t> row(rowBytes + 2, 0);
            SaveArea save{};
            if (which == 0) {
                o.status = twoD ? pxtest::reference::DecodeRow2D(save, &reader, row.data(), width, refBits.get())
                                : pxtest::reference::DecodeRow1D(&reader, row.data(), width);
            } else if (twoD) {
                if (!listed) count = CcittListChanges(refBits.get(), width, lists[current].data());
                o.status = CcittDecodeRow2D(save, &reader, row.data(), width, lists[current].data(),
                                            lists[current ^ 1].data(), &count);
            } else {
                o.status = CcittDecodeRow1D(&reader, row.data(), width, lists[current ^ 1].data(), &count);
            }
            o.byte = reader.byte;
            o.bit = reader.bit;
            o.blankRest = save.blankRest;
            o.budget = limited ? *reader.budget : 0;
            o.row = row;
        }
        ASSERT_TRUE(old == now) << "seed " << seed << " row " << n << " width " << width << "\n old: "
                                << Describe(old) << "\n new: " << Describe(now);
        listed = now.status == kOk && !now.blankRest;
        if (listed) {
            current ^= 1;
            ExpectListOf(now.row, width, lists[current], count, seed);
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (now.blankRest) return;
        ref.assign(now.row.begin(), now.row.begin() + rowBytes);
        if (now.status == kOk && (now.byte != byte || now.bit != bit)) {
            byte = now.byte;
            bit = now.bit;
        } else {
            byte += (bit + 1) / 8;
            bit = static_cast<uint16_t>((bit + 1) % 8);
        }
    }
}

TEST(CcittDifferential, TwoDimensionalRowsMatchTheReference) {
    for (uint32_t seed = 1; seed <= 20000; ++seed) {
        Chain(seed, Coding::kTwoD);
        if (HasFatalFailure()) return;
    }
}

TEST(CcittDifferential, OneDimensionalRowsMatchTheReference) {
    for (uint32_t seed = 1; seed <= 20000; ++seed) {
        Chain(seed, Coding::kOneD);
        if (HasFatalFailure()) return;
    }
}

// T.4 two-dimensional strips: a two-dimensional row after a one-dimensional
// one reads the list that row left, never one made from its bitmap.
TEST(CcittDifferential, MixedRowsMatchTheReference) {
    for (uint32_t seed = 1; seed <= 20000; ++seed) {
        Chain(seed, Coding::kMixed);
        if (HasFatalFailure()) return;
    }
}

// Change lists from bitmaps: every run layout at the edges of 64-pixel words.
TEST(CcittListChanges, MatchesAPixelScan) {
    Rng rng(7);
    for (int trial = 0; trial < 3000; ++trial) {
        const uint16_t width = static_cast<uint16_t>(RandomWidth(rng));
        const std::vector<uint8_t> row = RandomRow(rng, width);
        std::unique_ptr<uint8_t[]> bits(new uint8_t[row.size()]);
        std::copy(row.begin(), row.end(), bits.get());
        std::vector<uint16_t> list(CcittChangeCapacity(width));
        const uint32_t n = CcittListChanges(bits.get(), width, list.data());
        std::vector<uint16_t> expected;
        bool before = false;
        for (uint32_t x = 0; x < width; ++x) {
            const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
            if (black != before) expected.push_back(static_cast<uint16_t>(x));
            before = black;
        }
        ASSERT_EQ(n, expected.size()) << trial;
        ASSERT_EQ(list[0], 0) << trial;
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(list[1 + i], expected[i]) << trial;
        for (uint32_t i = 1 + n; i < 1 + n + kCcittChangeEnds; ++i) ASSERT_EQ(list[i], width) << trial;
    }
}

}  // namespace
}  // namespace pxtiff
