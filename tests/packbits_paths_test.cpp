// The forms of the PackBits run loop (exact moves, the loop built for the
// target, the AVX2 loop) against the plain reference decoder, over random
// and made-up inputs: every control byte, rows ending inside runs of every
// length, strips read in chunks that end at every offset, input ending at
// every byte, and any room after the row. A form this build or processor
// lacks is skipped (and says so).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/packbits.h"
#include "platform/win32_memory.h"
#include "support/coders.h"
#include "support/packbits_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pxtiff::PackBitsPath;

struct Rng {
    uint64_t x;
    uint32_t Next() {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(x >> 33);
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
    uint8_t Byte() { return static_cast<uint8_t>(Next()); }
};

// The rows of a strip as the reference decodes them, and where each row
// ends in the input (the rows after the data's end are zeros).
struct Decoded {
    Bytes rows;
    std::vector<size_t> consumed;  // input used after each row decoded whole
};

Decoded Reference(const Bytes &input, uint16_t rowBytes, uint16_t rows) {
    Decoded d;
    d.rows.assign(static_cast<size_t>(rowBytes) * rows, 0);
    const uint8_t *in = input.data();
    const uint8_t *const end = input.data() + input.size();
    for (uint16_t r = 0; r < rows; ++r) {
        uint8_t *out = d.rows.data() + static_cast<size_t>(r) * rowBytes;
        if (pxtest::packbits_reference::DecodeRow(in, end, out, rowBytes) != 0) break;
        d.consumed.push_back(static_cast<size_t>(in - input.data()));
    }
    return d;
}

// The straight-row decoder's way with a strip: its bytes come in chunks of
// `capacity` (the bytes not decoded yet move to the front before the next
// read), each row is decoded into a row of its own with `room` bytes of room
// in all, and what the data does not reach is zeros. Each call sees input
// that ends exactly where the chunk does and output that ends exactly at
// the room, so a sanitizer catches a move past either; guard bytes after the
// room catch it without one.
Decoded Chunked(const Bytes &input, uint16_t rowBytes, uint16_t rows, uint32_t capacity, uint32_t room) {
    Decoded d;
    d.rows.assign(static_cast<size_t>(rowBytes) * rows, 0);
    Bytes chunk;
    size_t taken = 0, in = 0;  // input read so far; chunk bytes decoded
    auto refill = [&] {
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(in));
        in = 0;
        const size_t want = std::min<size_t>(capacity - chunk.size(), input.size() - taken);
        chunk.insert(chunk.end(), input.begin() + static_cast<ptrdiff_t>(taken),
                     input.begin() + static_cast<ptrdiff_t>(taken + want));
        taken += want;
    };
    refill();
    bool ended = false;
    constexpr uint8_t kGuard = 0xA5;
    for (uint16_t r = 0; r < rows && !ended; ++r) {
        std::vector<uint8_t> row(room + 64, 0x5A);
        std::fill(row.begin() + room, row.end(), kGuard);
        uint32_t done = 0;
        for (;;) {
            // Exactly the bytes at hand, and exactly the room left.
            const Bytes at(chunk.begin() + static_cast<ptrdiff_t>(in), chunk.end());
            std::vector<uint8_t> space(row.begin() + done, row.begin() + room);
            const uint8_t *p = at.data();
            uint8_t *o = space.data();
            const bool more = taken < input.size();
            const uint16_t status = pxtiff::PackBitsDecodeRowPart(p, at.data() + at.size(), more, o, rowBytes - done,
                                                                  space.data() + space.size());
            std::copy(space.begin(), space.end(), row.begin() + done);
            in += static_cast<size_t>(p - at.data());
            done += static_cast<uint32_t>(o - space.data());
            EXPECT_LE(done, rowBytes);
            if (status == 0) {
                EXPECT_EQ(done, rowBytes);
                break;
            }
            if (status == 2) {
                EXPECT_TRUE(more);
                EXPECT_LT(at.size() - static_cast<size_t>(p - at.data()), pxtiff::kPackBitsRunRoom);
                refill();
                continue;
            }
            EXPECT_EQ(status, 1);
            ended = true;
            std::fill(row.begin() + done, row.begin() + rowBytes, 0);
            break;
        }
        for (size_t i = room; i < row.size(); ++i) EXPECT_EQ(row[i], kGuard) << "past the room, byte " << i;
        std::copy(row.begin(), row.begin() + rowBytes, d.rows.begin() + static_cast<ptrdiff_t>(r) * rowBytes);
        if (!ended) d.consumed.push_back(taken - (chunk.size() - in));
    }
    return d;
}

// A strip through PackBitsDecodeStrip (pieces may pass a row's end into the
// rows after it) and row by row through PackBitsDecodeRow (exact moves: not
// a byte after the row touched), both against the reference.
void ExpectStripAndRowsMatch(const Bytes &input, uint16_t rowBytes, uint16_t rows, uint8_t fill,
                             const std::string &what) {
    const Decoded ref = Reference(input, rowBytes, rows);
    HGLOBAL raw = GlobalAlloc(GMEM_MOVEABLE, std::max<size_t>(1, input.size()));
    const size_t stripBytes = static_cast<size_t>(rowBytes) * rows;
    HGLOBAL strip = GlobalAlloc(GMEM_MOVEABLE, stripBytes + 64);
    auto *r = static_cast<uint8_t *>(GlobalLock(raw));
    if (!input.empty()) std::memcpy(r, input.data(), input.size());
    GlobalUnlock(raw);
    auto *s = static_cast<uint8_t *>(GlobalLock(strip));
    std::memset(s, fill, stripBytes + 64);
    GlobalUnlock(strip);
    uint16_t whole = 0;
    EXPECT_EQ(pxtiff::PackBitsDecodeStrip(raw, strip, rowBytes, rows, static_cast<uint32_t>(input.size()), &whole),
              0);
    s = static_cast<uint8_t *>(GlobalLock(strip));
    EXPECT_EQ(Bytes(s, s + stripBytes), ref.rows) << what << ": strip";
    EXPECT_EQ(Bytes(s + stripBytes, s + stripBytes + 64), Bytes(64, fill)) << what << ": past the strip";
    GlobalUnlock(strip);
    EXPECT_EQ(whole, ref.consumed.size()) << what;
    GlobalFree(strip);
    GlobalFree(raw);

    const uint8_t *in = input.data();
    const uint8_t *refIn = input.data();
    const uint8_t *const end = input.data() + input.size();
    for (uint16_t row = 0; row < rows; ++row) {
        Bytes out(rowBytes + 32u, fill), refOut(rowBytes + 32u, fill);
        uint8_t *o = out.data(), *refO = refOut.data();
        const uint16_t status = pxtiff::PackBitsDecodeRow(in, end, o, rowBytes);
        const uint16_t refStatus = pxtest::packbits_reference::DecodeRow(refIn, end, refO, rowBytes);
        ASSERT_EQ(status, refStatus) << what << ": row " << row;
        ASSERT_EQ(in, refIn) << what << ": row " << row;
        ASSERT_EQ(o - out.data(), refO - refOut.data()) << what << ": row " << row;
        ASSERT_EQ(out, refOut) << what << ": row " << row;
        if (status != 0) break;
    }
}

void ExpectChunkedMatch(const Bytes &input, uint16_t rowBytes, uint16_t rows, uint32_t capacity, uint32_t room,
                        const std::string &what) {
    const Decoded ref = Reference(input, rowBytes, rows);
    const Decoded got = Chunked(input, rowBytes, rows, capacity, room);
    ASSERT_EQ(got.rows, ref.rows) << what << ", chunk " << capacity << ", room " << room;
    ASSERT_EQ(got.consumed, ref.consumed) << what << ", chunk " << capacity << ", room " << room;
}

// Strip data of three makes: the encoding of a picture with runs and noise;
// random control bytes with their data (no-operation bytes among them); and
// runs of the lengths picked from a short list (the longest, the shortest,
// those about a piece's size).
Bytes RandomInput(Rng &rng, uint16_t rowBytes, uint16_t rows) {
    Bytes input;
    switch (rng.Below(3)) {
        case 0: {
            Bytes data(static_cast<size_t>(rowBytes) * rows);
            uint8_t v = 0;
            const uint32_t change = 2 + rng.Below(40);
            for (size_t i = 0; i < data.size(); ++i) {
                if (rng.Below(change) == 0) v = rng.Byte();
                data[i] = rng.Below(3) == 0 ? rng.Byte() : v;
            }
            input = pxtest::PackBitsEncode(data, rowBytes);
            break;
        }
        case 1:
            input.resize(rng.Below(6000));
            for (auto &b : input) b = rng.Below(6) == 0 ? 0x80 : rng.Byte();
            break;
        default: {
            static const uint32_t kLengths[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 64, 65, 127, 128};
            const uint32_t runs = rng.Below(200);
            for (uint32_t i = 0; i < runs; ++i) {
                const uint32_t k = kLengths[rng.Below(sizeof kLengths / sizeof kLengths[0])];
                if (rng.Below(2) == 0) {
                    input.push_back(static_cast<uint8_t>(k - 1));
                    for (uint32_t j = 0; j < k; ++j) input.push_back(rng.Byte());
                } else if (k >= 2) {
                    input.push_back(static_cast<uint8_t>(257 - k));
                    input.push_back(rng.Byte());
                } else {
                    input.push_back(0x80);
                }
            }
        }
    }
    if (rng.Below(4) == 0) input.resize(rng.Below(static_cast<uint32_t>(input.size()) + 1));
    return input;
}

// Every control byte, each with its data, in an order that puts each run
// at many offsets from a row's start.
Bytes EveryControlByte(Rng &rng) {
    Bytes input;
    for (uint32_t c = 0; c < 256; ++c) {
        input.push_back(static_cast<uint8_t>(c));
        const uint32_t data = c < 128 ? c + 1 : (c == 128 ? 0 : 1);
        for (uint32_t j = 0; j < data; ++j) input.push_back(rng.Byte());
    }
    return input;
}

class PackBitsPaths : public ::testing::TestWithParam<PackBitsPath> {
protected:
    void SetUp() override {
        if (!pxtiff::PackBitsUsePath(GetParam())) GTEST_SKIP() << "this build or processor lacks this form";
        ASSERT_EQ(pxtiff::PackBitsPathInUse(), GetParam());
    }
    void TearDown() override { pxtiff::PackBitsUsePath(PackBitsPath::kBest); }
};

TEST_P(PackBitsPaths, RandomStripsMatchTheReference) {
    Rng rng{77 + static_cast<uint64_t>(GetParam())};
    static const uint32_t kRooms[] = {0, 1, 15, 16, 144, 145, 146, 160, 400};
    for (int trial = 0; trial < 1500; ++trial) {
        const uint16_t rowBytes =
            static_cast<uint16_t>(rng.Below(8) == 0 ? 1 + rng.Below(3000) : 1 + rng.Below(300));
        const uint16_t rows = static_cast<uint16_t>(rng.Below(12));
        const Bytes input = RandomInput(rng, rowBytes, rows);
        const std::string what = "trial " + std::to_string(trial);
        ExpectStripAndRowsMatch(input, rowBytes, rows, rng.Byte(), what);
        if (rows == 0) continue;
        const uint32_t capacity = rng.Below(2) == 0 ? std::max<uint32_t>(1, static_cast<uint32_t>(input.size()))
                                                    : pxtiff::kPackBitsRunRoom + rng.Below(600);
        const uint32_t room = rowBytes + kRooms[rng.Below(sizeof kRooms / sizeof kRooms[0])];
        ExpectChunkedMatch(input, rowBytes, rows, capacity, room, what);
    }
}

TEST_P(PackBitsPaths, EveryControlByteAtEveryRowLength) {
    Rng rng{5};
    const Bytes input = EveryControlByte(rng);
    for (uint16_t rowBytes = 1; rowBytes <= 300; ++rowBytes) {
        const uint16_t rows = static_cast<uint16_t>(std::min<uint32_t>(40000u / rowBytes, 200));
        const std::string what = "row of " + std::to_string(rowBytes);
        ExpectStripAndRowsMatch(input, rowBytes, rows, 0xEE, what);
        ExpectChunkedMatch(input, rowBytes, rows, static_cast<uint32_t>(input.size()), rowBytes + 160u, what);
        ExpectChunkedMatch(input, rowBytes, rows, static_cast<uint32_t>(input.size()), rowBytes, what);
    }
}

TEST_P(PackBitsPaths, ChunksEndingAtEveryOffset) {
    // Long literals and repeats, mixed with short ones, read in chunks whose
    // sizes put their ends at every offset of the runs.
    Rng rng{11};
    Bytes input;
    while (input.size() < 3000) {
        const Bytes part = RandomInput(rng, 97, 3);
        input.insert(input.end(), part.begin(), part.end());
    }
    for (uint32_t capacity = pxtiff::kPackBitsRunRoom; capacity < pxtiff::kPackBitsRunRoom + 260; ++capacity) {
        for (uint16_t rowBytes : {uint16_t{3}, uint16_t{33}, uint16_t{128}, uint16_t{500}}) {
            const uint16_t rows = static_cast<uint16_t>(6000 / rowBytes);
            ExpectChunkedMatch(input, rowBytes, rows, capacity, rowBytes + 160u, "mixed runs");
        }
    }
}

TEST_P(PackBitsPaths, InputEndingAtEveryByte) {
    Rng rng{3};
    Bytes input = EveryControlByte(rng);
    input.resize(1200);
    for (size_t length = 0; length <= input.size(); ++length) {
        const Bytes cut(input.begin(), input.begin() + static_cast<ptrdiff_t>(length));
        const std::string what = "input of " + std::to_string(length);
        ExpectStripAndRowsMatch(cut, 61, 40, 0x33, what);
        ExpectChunkedMatch(cut, 61, 40, std::max<uint32_t>(1, static_cast<uint32_t>(length)), 61 + 160, what);
        ExpectChunkedMatch(cut, 61, 40, pxtiff::kPackBitsRunRoom + static_cast<uint32_t>(length % 97), 61 + 150,
                           what);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PackBitsPaths,
                         ::testing::Values(PackBitsPath::kExact, PackBitsPath::kWide, PackBitsPath::kAvx2),
                         [](const ::testing::TestParamInfo<PackBitsPath> &info) {
                             switch (info.param) {
                                 case PackBitsPath::kExact:
                                     return std::string("Exact");
                                 case PackBitsPath::kWide:
                                     return std::string("Wide");
                                 case PackBitsPath::kAvx2:
                                     return std::string("Avx2");
                                 default:
                                     return std::string("Best");
                             }
                         });

TEST(PackBitsPathsChoice, BestIsTheFastestAtHand) {
    ASSERT_TRUE(pxtiff::PackBitsUsePath(PackBitsPath::kBest));
    const PackBitsPath best = pxtiff::PackBitsPathInUse();
    EXPECT_NE(best, PackBitsPath::kBest);
    if (pxtiff::PackBitsUsePath(PackBitsPath::kAvx2)) EXPECT_EQ(best, PackBitsPath::kAvx2);
    else if (pxtiff::PackBitsUsePath(PackBitsPath::kWide)) EXPECT_EQ(best, PackBitsPath::kWide);
    else EXPECT_EQ(best, PackBitsPath::kExact);
    pxtiff::PackBitsUsePath(PackBitsPath::kBest);
}

}  // namespace
