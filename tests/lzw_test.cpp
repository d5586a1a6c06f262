// LZW decoding: exact code streams, the code widths and the early change,
// the corrupt-stream status, the bounds of both passes, long strings and
// long strips.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/lzw.h"
#include "platform/memory_testing.h"
#include "platform/win32_memory.h"
#include "support/coders.h"
#include "support/lzw_reference.h"
#include "tiff/image_desc.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Codes = std::vector<uint16_t>;

constexpr uint16_t kClear = pxtest::kLzwClear;
constexpr uint16_t kEoi = pxtest::kLzwEnd;

Bytes Pack(const Codes &codes) { return pxtest::LzwPack(codes); }
Codes Encode(const Bytes &data, uint32_t clearAfter = 3837) { return pxtest::LzwCodes(data, clearAfter); }

Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Mostly smooth with some noise, so strings of many lengths occur.
        b[i] = static_cast<uint8_t>((i / 7) + ((x >> 16) & 3));
    }
    return b;
}
Bytes Noise(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// One image's decoder state, with the two buffers the strip decoder uses.
class LzwDecoder {
public:
    explicit LzwDecoder(uint32_t S) {
        desc_.records[pxtiff::kPosCompression].SetShortValue(5);
        openStatus = pxtiff::LzwOpen(&desc_, S);
    }
    ~LzwDecoder() {
        pxtiff::LzwRelease(&desc_);
        if (desc_.lzwState) GlobalFree(desc_.lzwState);
    }

    struct Result {
        uint16_t status;
        Bytes out;  // the whole strip buffer: outSize + 128 bytes
    };
    // Decodes `stream` into a strip buffer of outSize + 128 bytes that holds
    // `initial` (or `previous` when given) before. rawStrip has 16 bytes of
    // slack after the stream, all FF, which must never be taken as codes.
    Result Decode(const Bytes &stream, uint32_t outSize, uint8_t initial = 0xCC, const Bytes *previous = nullptr) {
        const uint32_t rawSize = static_cast<uint32_t>(stream.size()) + 16;
        HGLOBAL raw = GlobalAlloc(GMEM_MOVEABLE, rawSize);
        uint8_t *r = static_cast<uint8_t *>(GlobalLock(raw));
        std::memset(r, 0xFF, rawSize);
        if (!stream.empty()) std::memcpy(r, stream.data(), stream.size());
        GlobalUnlock(raw);
        const uint32_t stripSize = outSize + 128;
        HGLOBAL strip = GlobalAlloc(GMEM_MOVEABLE, stripSize);
        uint8_t *s = static_cast<uint8_t *>(GlobalLock(strip));
        if (previous)
            std::memcpy(s, previous->data(), stripSize);
        else
            std::memset(s, initial, stripSize);
        GlobalUnlock(strip);

        desc_.rawStrip = raw;
        desc_.rawStripSize = rawSize;
        desc_.stripBuf = strip;
        desc_.stripBufBytes = stripSize;
        Result result;
        result.status = pxtiff::LzwDecodeStrip(&desc_, static_cast<uint32_t>(stream.size()), outSize, strip);
        s = static_cast<uint8_t *>(GlobalLock(strip));
        result.out.assign(s, s + stripSize);
        GlobalUnlock(strip);
        GlobalFree(strip);
        GlobalFree(raw);
        desc_.rawStrip = desc_.stripBuf = nullptr;
        return result;
    }

    uint16_t openStatus = 0;
    pxtiff::ImageDesc &desc() { return desc_; }

private:
    pxtiff::ImageDesc desc_{};
};

Bytes Head(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

TEST(LzwEncoder, PacksTheKnownStreams) {
    // The test's own encoder against streams known byte for byte.
    EXPECT_EQ(Pack({kClear, 65, kEoi}), (Bytes{0x80, 0x10, 0x60, 0x20}));
    EXPECT_EQ(Pack(Encode({0x41, 0x42, 0x41, 0x42})), (Bytes{0x80, 0x10, 0x48, 0x50, 0x28, 0x08}));
    EXPECT_EQ(Pack(Encode({0x41, 0x41, 0x41})), (Bytes{0x80, 0x10, 0x60, 0x50, 0x10}));
}

struct StreamCase {
    const char *name;
    Bytes stream;
    Bytes expected;  // the first bytes of the strip; after them it must be as it was (CC)
};

class LzwStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LzwStream, DecodesExactly) {
    const StreamCase &c = GetParam();
    LzwDecoder decoder(64);
    ASSERT_EQ(decoder.openStatus, 0);
    const auto result = decoder.Decode(c.stream, 16);
    EXPECT_EQ(result.status, 0);
    Bytes expected = c.expected;
    expected.resize(16 + 128, 0xCC);
    EXPECT_EQ(result.out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LzwStream,
    ::testing::Values(
        StreamCase{"ClearOneByteEnd", {0x80, 0x10, 0x60, 0x20}, {0x41}},
        // 258 is the code being made: 41 followed by its own first byte.
        StreamCase{"CodeNotYetInTable", {0x80, 0x10, 0x60, 0x50, 0x10}, {0x41, 0x41, 0x41}},
        StreamCase{"TwoByteString", {0x80, 0x10, 0x48, 0x50, 0x28, 0x08}, {0x41, 0x42, 0x41, 0x42}},
        StreamCase{"NoClearFirst", Pack({65, 66, kEoi}), {}},
        StreamCase{"CodeAboveNextFree", Pack({kClear, 65, 66, 260, 67, kEoi}), {0x41, 0x42}},
        StreamCase{"SeveralClearsCountAsOne", Pack({kClear, kClear, kClear, 65, kClear, kClear, 66, 258, kEoi}),
                   {0x41, 0x42, 0x42, 0x42}},
        StreamCase{"ClearThenEnd", Pack({kClear, kClear, kEoi, 65}), {}},
        // After a Clear the first code must name a single byte.
        StreamCase{"FirstCodeAfterClear258", Pack({kClear, 258, 258, kEoi}), {}},
        StreamCase{"FirstCodeAfterLaterClear", Pack({kClear, 65, 66, 258, kClear, 259, 258, kEoi}),
                   {0x41, 0x42, 0x41, 0x42}},
        // Without EndOfInformation the strip ends with its bytes (the slack
        // after them is FF, which would read as codes; the first stream has
        // an odd length, so the swap takes in a byte of that slack).
        StreamCase{"NoEndOfInformation", Pack({kClear, 65, 66, 258}), {0x41, 0x42, 0x41, 0x42}},
        StreamCase{"NoEndEvenLength", Pack({kClear, 65, 66, 67, 68}), {0x41, 0x42, 0x43, 0x44}},
        StreamCase{"Empty", {}, {}}),
    [](const ::testing::TestParamInfo<StreamCase> &info) { return std::string(info.param.name); });

// Clear, then `literals` codes that each name one byte, then EndOfInformation
// (or nothing when `eoi` is false): the widths follow the count of codes alone.
Codes Literals(uint32_t literals, bool eoi = true) {
    Codes codes = {kClear};
    for (uint32_t i = 0; i < literals; ++i) codes.push_back(static_cast<uint16_t>((i * 37) & 0xFF));
    if (eoi) codes.push_back(kEoi);
    return codes;
}

TEST(LzwWidths, GrowOneCodeEarly) {
    // Codes 1-254 after a Clear are 9 bits, 255-766 10, 767-1790 11,
    // 1791-3838 12; the 3838th may only be EndOfInformation.
    for (uint32_t literals : {253u, 254u, 255u, 766u, 767u, 1790u, 1791u, 3837u}) {
        SCOPED_TRACE(literals);
        LzwDecoder decoder(4096);
        const Codes codes = Literals(literals);
        const auto result = decoder.Decode(Pack(codes), 4096);
        ASSERT_EQ(result.status, 0);
        Bytes expected;
        for (size_t i = 1; i + 1 < codes.size(); ++i) expected.push_back(static_cast<uint8_t>(codes[i]));
        EXPECT_EQ(Head(result.out, literals), expected);
        EXPECT_EQ(result.out[literals], 0xCC);
    }
}

TEST(LzwWidths, Code3838MustEndTheStream) {
    struct Case {
        const char *name;
        Codes codes;
        uint16_t status;
    };
    Codes thirteen = Literals(3838, false);
    Codes afterClear = Literals(3837, false);
    for (uint16_t c : Literals(3837)) afterClear.push_back(c);  // starts with Clear, EOI 3838th
    const Case cases[] = {
        {"3838thIsALiteral", thirteen, 2001},
        {"ClearBeforeTheLimit", afterClear, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LzwDecoder decoder(8192);
        const auto result = decoder.Decode(Pack(c.codes), 8192);
        EXPECT_EQ(result.status, c.status);
        // A corrupt stream leaves the strip buffer as it was.
        if (c.status != 0) {
            EXPECT_EQ(result.out, Bytes(8192 + 128, 0xCC));
        } else {
            EXPECT_NE(result.out[2 * 3837 - 1], 0xCC);
            EXPECT_EQ(result.out[2 * 3837], 0xCC);
        }
    }
}

TEST(LzwOldStyle, WidthsGrowOneCodeLater) {
    // Least significant bit first; codes 1-255 after a Clear are 9 bits,
    // 256-767 10, 768-1791 11, 1792-3839 12.
    for (uint32_t literals : {254u, 255u, 256u, 767u, 768u, 1791u, 1792u, 3838u}) {
        SCOPED_TRACE(literals);
        LzwDecoder decoder(4096);
        const Codes codes = Literals(literals);
        const auto result = decoder.Decode(pxtest::LzwPackOldStyle(codes), 4096);
        ASSERT_EQ(result.status, 0);
        Bytes expected;
        for (size_t i = 1; i + 1 < codes.size(); ++i) expected.push_back(static_cast<uint8_t>(codes[i]));
        EXPECT_EQ(Head(result.out, literals), expected);
        EXPECT_EQ(result.out[literals], 0xCC);
    }
}

TEST(LzwOldStyle, TellsTheKindByTheFirstTwoBytes) {
    struct Case {
        const char *name;
        Bytes stream;
        uint16_t status;
        Bytes expected;
    };
    Codes full = Literals(3838, false);
    full.push_back(kEoi);  // the 3839th code
    const Case cases[] = {
        {"OldStyle", pxtest::LzwPackOldStyle({kClear, 65, 66, 258, kEoi}), 0, {0x41, 0x42, 0x41, 0x42}},
        // The table is full after 3839 codes: a 13-bit code would follow.
        {"OldStyle3839thIsALiteral", pxtest::LzwPackOldStyle(Literals(3839, false)), 2001, {}},
        {"OldStyle3839thEnds", pxtest::LzwPackOldStyle(full), 0, {0x00, 0x25, 0x4A}},
        // TIFF LZW whose first code is 0 also starts with 00, then an even byte.
        {"TiffStartingWithZero", Pack({0, 65, kEoi}), 0, {}},
        // One byte 00 is too short to tell: read as TIFF LZW, it gives nothing.
        {"OneZeroByte", {0x00}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LzwDecoder decoder(8192);
        const auto result = decoder.Decode(c.stream, 8192);
        EXPECT_EQ(result.status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(result.out, Bytes(8192 + 128, 0xCC));
        } else if (c.expected.empty()) {
            EXPECT_EQ(result.out[0], 0xCC);
        } else {
            EXPECT_EQ(Head(result.out, c.expected.size()), c.expected);
        }
    }
}

TEST(LzwOldStyle, RoundTripsWithoutTheCodeCountBound) {
    // A Clear after every code: twice as many codes as bytes, which TIFF
    // LZW strips are not allowed (they end after S + 1 codes).
    const Bytes data = Pattern(5000, 8);
    LzwDecoder decoder(5000);
    const auto result = decoder.Decode(pxtest::LzwPackOldStyle(Encode(data, 1)), 5000);
    ASSERT_EQ(result.status, 0);
    EXPECT_TRUE(Head(result.out, 5000) == data);
    EXPECT_EQ(result.out[5000], 0xCC);
    const auto tiff = decoder.Decode(Pack(Encode(data, 1)), 5000);
    EXPECT_FALSE(Head(tiff.out, 5000) == data);
    EXPECT_TRUE(Head(tiff.out, 2500) == Head(data, 2500));
}

TEST(LzwBounds, OutputStopsAtOutSize) {
    struct Case {
        const char *name;
        Codes codes;
        uint32_t outSize;
        Bytes expected;
    };
    const Case cases[] = {
        // 258 (41 41) passes outSize 2: only its first byte is written.
        {"StringCut", {kClear, 65, 258, kEoi}, 2, {0x41, 0x41}},
        {"StringCutHead", {kClear, 65, 66, 258, kEoi}, 3, {0x41, 0x42, 0x41}},
        // A string ending exactly at outSize is whole; the next ends it.
        {"ExactFit", {kClear, 65, 66, 258, 67, kEoi}, 4, {0x41, 0x42, 0x41, 0x42}},
        {"FirstCodeAtEnd", {kClear, 65, kClear, 66, kEoi}, 1, {0x41}},
        {"NothingWanted", {kClear, 65, kEoi}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LzwDecoder decoder(16);
        const auto result = decoder.Decode(Pack(c.codes), c.outSize);
        EXPECT_EQ(result.status, 0);
        Bytes expected = c.expected;
        expected.resize(c.outSize + 128, 0xCC);
        EXPECT_EQ(result.out, expected);
    }
}

TEST(LzwBounds, FullCodeArrayEndsTheStream) {
    // S = 4 holds 5 codes: Clear and four bytes; the rest is never unpacked.
    LzwDecoder decoder(4);
    const auto result = decoder.Decode(Pack({kClear, 65, 66, 67, 68, 69, 70, kEoi}), 8);
    EXPECT_EQ(result.status, 0);
    Bytes expected = {0x41, 0x42, 0x43, 0x44};
    expected.resize(8 + 128, 0xCC);
    EXPECT_EQ(result.out, expected);
}

TEST(LzwBounds, RawBlocksShorterThanALoadAreReadInside) {
    // Strips of 5 to 7 bytes in a rawStrip block of one byte more (the least
    // it may be): the whole stream lies inside a single 8-byte load, which
    // must not be made; AddressSanitizer sees any read past the block.
    const Codes streams[] = {
        {kClear, 65, 66, 258, kEoi},
        {kClear, 65, 66, 67, 68},
        {kClear, 65, 258, 259, 66, kEoi},
    };
    for (const bool oldStyle : {false, true}) {
        for (const Codes &codes : streams) {
            const Bytes stream = oldStyle ? pxtest::LzwPackOldStyle(codes) : Pack(codes);
            ASSERT_LE(stream.size(), 7u);
            ASSERT_GE(stream.size(), 5u);
            const uint32_t n = static_cast<uint32_t>(stream.size());
            Bytes raw = stream;
            raw.push_back(0);
            Bytes ref(64, 0xCC);
            uint32_t expectedProduced = 0;
            Bytes rawRef = raw;
            const uint16_t expected =
                oldStyle ? pxtest::lzw_reference::DecodeOldStyle(rawRef.data(), n + 1, n, ref.data(), 64, 64,
                                                                 &expectedProduced)
                         : pxtest::lzw_reference::Decode(rawRef.data(), n + 1, n, 64, ref.data(), 64, 64,
                                                         &expectedProduced);
            ASSERT_EQ(expected, 0);
            ASSERT_GT(expectedProduced, 3u);

            pxtiff::ImageDesc desc{};
            desc.records[pxtiff::kPosCompression].SetShortValue(5);
            ASSERT_EQ(pxtiff::LzwOpen(&desc, 64), 0);
            desc.rawStrip = GlobalAlloc(GMEM_MOVEABLE, n + 1);
            desc.rawStripSize = n + 1;
            std::memcpy(GlobalLock(desc.rawStrip), raw.data(), n + 1);
            GlobalUnlock(desc.rawStrip);
            desc.stripBuf = GlobalAlloc(GMEM_MOVEABLE, 64);
            desc.stripBufBytes = 64;
            std::memset(GlobalLock(desc.stripBuf), 0xCC, 64);
            GlobalUnlock(desc.stripBuf);
            uint32_t produced = 0;
            EXPECT_EQ(pxtiff::LzwDecodeStrip(&desc, n, 64, desc.stripBuf, &produced), 0);
            EXPECT_EQ(produced, expectedProduced);
            EXPECT_EQ(std::memcmp(GlobalLock(desc.stripBuf), ref.data(), 64), 0);
            GlobalUnlock(desc.stripBuf);
            GlobalFree(desc.stripBuf);
            GlobalFree(desc.rawStrip);
            pxtiff::LzwRelease(&desc);
            GlobalFree(desc.lzwState);
        }
    }
}

TEST(LzwData, RoundTrips) {
    struct Case {
        const char *name;
        Bytes data;
        uint32_t clearAfter;
    };
    const Case cases[] = {
        // 40000 equal bytes make strings of up to 282 bytes in one cycle.
        {"LongRunOfOneByte", Bytes(40000, 0x5A), 3837},
        {"SmoothWithNoise", Pattern(30000, 3), 3837},
        {"FrequentClears", Pattern(20000, 4), 300},
        // Noise barely compresses: the strip is larger than 65536 bytes.
        {"StripOver65536Bytes", Noise(90000, 5), 3837},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = Pack(Encode(c.data, c.clearAfter));
        if (std::string(c.name) == "StripOver65536Bytes") {
            ASSERT_GT(stream.size(), 65536u);
        }
        const uint32_t size = static_cast<uint32_t>(c.data.size());
        LzwDecoder decoder(size);
        const auto result = decoder.Decode(stream, size);
        ASSERT_EQ(result.status, 0);
        EXPECT_TRUE(Head(result.out, size) == c.data);
        EXPECT_EQ(result.out[size], 0xCC);
    }
}

TEST(LzwData, TableCarriesOverBetweenStrips) {
    // The second strip of an image reuses the table the first one filled;
    // each starts with Clear, so nothing of the first leaks into it.
    LzwDecoder decoder(20000);
    const Bytes first = Pattern(20000, 6), second = Noise(12000, 7);
    auto r1 = decoder.Decode(Pack(Encode(first)), 20000);
    ASSERT_EQ(r1.status, 0);
    EXPECT_TRUE(Head(r1.out, 20000) == first);
    auto r2 = decoder.Decode(Pack(Encode(second)), 12000, 0, &r1.out);
    ASSERT_EQ(r2.status, 0);
    EXPECT_TRUE(Head(r2.out, 12000) == second);
    // A stream that starts with a code of the first strip's cycle gives nothing.
    auto r3 = decoder.Decode(Pack({kClear, 300, 301, kEoi}), 4, 0xCC);
    EXPECT_EQ(Head(r3.out, 4), Bytes(4, 0xCC));
}

TEST(LzwOpen, FailsCleanly) {
    struct Case {
        const char *name;
        uint32_t failAlloc, failLock, S;
    };
    const Case cases[] = {
        {"AllocationRefused", 1, 0, 100},
        {"LockRefused", 0, 1, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = pxmem::LiveBlocks();
        pxtiff::ImageDesc desc{};
        desc.records[pxtiff::kPosCompression].SetShortValue(5);
        pxmem::ResetCounters();
        pxmem::FailAllocAt(c.failAlloc);
        pxmem::FailLockAt(c.failLock);
        EXPECT_EQ(pxtiff::LzwOpen(&desc, c.S), 1001);
        pxmem::ResetCounters();
        EXPECT_EQ(desc.lzwState, nullptr);
        EXPECT_EQ(pxmem::LiveBlocks(), before);
        EXPECT_EQ(pxmem::HeldLocks(), 0);
    }
}

TEST(LzwOpen, ReleasedWithItsOneBlock) {
    // Freeing the state block frees the tables too, so no failed lock at
    // release time can leave them behind.
    const int64_t before = pxmem::LiveBlocks();
    pxtiff::ImageDesc desc{};
    desc.records[pxtiff::kPosCompression].SetShortValue(5);
    ASSERT_EQ(pxtiff::LzwOpen(&desc, 1000), 0);
    EXPECT_EQ(pxmem::LiveBlocks(), before + 1);
    pxmem::ResetCounters();
    pxmem::FailLockAt(1);
    pxtiff::LzwRelease(&desc);
    pxmem::ResetCounters();
    GlobalFree(desc.lzwState);
    EXPECT_EQ(pxmem::LiveBlocks(), before);
    EXPECT_EQ(pxmem::HeldLocks(), 0);
}

TEST(LzwDecode, LockFailureLeavesTheStripAsItWas) {
    for (uint32_t failing : {1u, 2u, 3u}) {
        SCOPED_TRACE(failing);
        LzwDecoder decoder(16);
        pxmem::ResetCounters();
        // Decode() locks the two buffers once each to fill them first.
        pxmem::FailLockAt(2 + failing);
        const auto result = decoder.Decode(Pack({kClear, 65, kEoi}), 16);
        pxmem::ResetCounters();
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, Bytes(16 + 128, 0xCC));
        EXPECT_EQ(pxmem::HeldLocks(), 0);
    }
}

TEST(LzwOpen, StateDoesNotGrowWithTheStrip) {
    // The decoder keeps no codes: its one block is the same for every strip
    // size, the largest a 32-bit S can name included.
    for (uint32_t S : {1u, 100u, 65535u * 4096u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(S);
        EXPECT_EQ(pxtiff::LzwStateBytes(S), pxtiff::LzwStateBytes(1));
        EXPECT_LE(pxtiff::LzwStateBytes(S), 40000u);
        pxtiff::ImageDesc desc{};
        desc.records[pxtiff::kPosCompression].SetShortValue(5);
        pxmem::ResetPeakBytes();
        const int64_t before = pxmem::LiveBytes();
        ASSERT_EQ(pxtiff::LzwOpen(&desc, S), 0);
        EXPECT_EQ(pxmem::LiveBytes() - before, static_cast<int64_t>(pxtiff::LzwStateBytes(S)));
        pxtiff::LzwRelease(&desc);
        GlobalFree(desc.lzwState);
    }
}

// --- the decoder against the one of earlier builds --------------------------

struct Rng {
    uint64_t x;
    uint32_t Next() {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(x >> 33);
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
};

// A code stream of random make: mostly codes a decoder accepts, with some
// that end the expansion (past the next free entry, a string first after a
// Clear), Clears, an EndOfInformation somewhere or none, and cycles that run
// into the 12-bit limit.
Codes RandomCodes(Rng &rng) {
    Codes codes;
    if (rng.Below(20) != 0) codes.push_back(kClear);
    // A long stream runs a cycle to the 12-bit limit: about 3838 codes and no Clear.
    const bool longCycle = rng.Below(4) == 0;
    const uint32_t n = longCycle ? 3830 + rng.Below(20) : rng.Below(1200);
    uint32_t next = 258;
    bool afterClear = true;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t kind = rng.Below(1000);
        uint16_t c;
        if (kind < 3 && !longCycle) {
            c = kClear;
        } else if (kind < 4 && !longCycle) {
            c = kEoi;
        } else if (kind < 6 && !longCycle) {
            c = static_cast<uint16_t>(next + 1 + rng.Below(40));  // past the next free entry
        } else if (afterClear || kind < 400) {
            c = static_cast<uint16_t>(rng.Below(256));
        } else {
            c = static_cast<uint16_t>(258 + rng.Below(next - 258 + 1));  // next itself included
        }
        if (c > 4095) c = 4095;
        codes.push_back(c);
        if (c == kClear) {
            next = 258;
            afterClear = true;
        } else if (!afterClear) {
            ++next;
        } else {
            afterClear = false;
        }
    }
    if (rng.Below(3) != 0) codes.push_back(kEoi);
    return codes;
}

// The strip of one trial: an encoded picture or random codes, then perhaps
// damaged (cut short, bits flipped, bytes appended).
Bytes RandomStrip(Rng &rng, uint32_t *dataSize, bool oldStyle) {
    const auto pack = [oldStyle](const Codes &codes) { return oldStyle ? pxtest::LzwPackOldStyle(codes) : Pack(codes); };
    Bytes stream;
    *dataSize = 0;
    if (rng.Below(2) == 0) {
        const uint32_t size = rng.Below(6) == 0 ? rng.Below(40) : rng.Below(30000);
        const Bytes data = rng.Below(3) == 0 ? Noise(size, rng.Next()) : Pattern(size, rng.Next());
        const uint32_t clearAfter = rng.Below(4) == 0 ? 1 + rng.Below(3837) : 3837;
        stream = pack(Encode(data, clearAfter));
        *dataSize = size;
    } else {
        const Codes codes = RandomCodes(rng);
        stream = pack(codes);
        *dataSize = static_cast<uint32_t>(codes.size()) * 3;  // about what they write
    }
    switch (rng.Below(6)) {
    case 0:
        stream.resize(rng.Below(static_cast<uint32_t>(stream.size()) + 1));
        break;
    case 1:
        for (uint32_t i = 0, flips = 1 + rng.Below(4); i < flips && !stream.empty(); ++i)
            stream[rng.Below(static_cast<uint32_t>(stream.size()))] ^= static_cast<uint8_t>(1u << rng.Below(8));
        break;
    case 2:
        for (uint32_t i = 0, extra = rng.Below(64); i < extra; ++i) stream.push_back(static_cast<uint8_t>(rng.Next()));
        break;
    default:
        break;
    }
    return stream;
}

// Same strip, same buffers before: the same status, the same strip buffer
// (bytes the expansion did not reach included) and the same count of bytes
// written as the reference decoder. Old-style strips are packed the old way
// and checked against the old style's reference unpacking.
void RunDifferential(bool oldStyle, uint64_t seed) {
    Rng rng{seed};
    uint32_t corrupt = 0, cut = 0, trials = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        uint32_t dataSize = 0;
        const Bytes stream = RandomStrip(rng, &dataSize, oldStyle);
        // Only strips of the kind under test.
        const bool readsOld = stream.size() >= 2 && stream[0] == 0 && (stream[1] & 1);
        if (readsOld != oldStyle) continue;
        ++trials;
        uint32_t outSize;
        switch (rng.Below(4)) {
        case 0: outSize = rng.Below(dataSize + 64); break;
        case 1: outSize = dataSize + rng.Below(64); break;
        default: outSize = dataSize; break;
        }
        // The strip size the state is made for: at least outSize, sometimes
        // so small that the code count ends the stream.
        const uint32_t S = rng.Below(8) == 0 ? rng.Below(outSize + 8) : outSize + rng.Below(100);
        const uint32_t outBytes = outSize + (rng.Below(4) == 0 ? rng.Below(200) : 128);
        const uint32_t rawSize = static_cast<uint32_t>(stream.size()) + 1 + rng.Below(40);
        uint32_t n = static_cast<uint32_t>(stream.size());
        if (rng.Below(10) == 0) n += rng.Below(rawSize - n + 8);  // a count past the bytes held

        Bytes raw(rawSize), strip(outBytes);
        for (auto &b : raw) b = static_cast<uint8_t>(rng.Next());
        std::copy(stream.begin(), stream.end(), raw.begin());
        for (auto &b : strip) b = static_cast<uint8_t>(rng.Next());
        Bytes rawRef = raw, stripRef = strip;
        uint32_t expectedProduced = 0;
        const uint16_t expected =
            oldStyle ? pxtest::lzw_reference::DecodeOldStyle(rawRef.data(), rawSize, n, stripRef.data(), outBytes,
                                                             outSize, &expectedProduced)
                     : pxtest::lzw_reference::Decode(rawRef.data(), rawSize, n, S, stripRef.data(), outBytes, outSize,
                                                     &expectedProduced);

        pxtiff::ImageDesc desc{};
        desc.records[pxtiff::kPosCompression].SetShortValue(5);
        ASSERT_EQ(pxtiff::LzwOpen(&desc, S), 0);
        HGLOBAL rawHandle = GlobalAlloc(GMEM_MOVEABLE, rawSize);
        HGLOBAL stripHandle = GlobalAlloc(GMEM_MOVEABLE, outBytes);
        std::memcpy(GlobalLock(rawHandle), raw.data(), rawSize);
        GlobalUnlock(rawHandle);
        std::memcpy(GlobalLock(stripHandle), strip.data(), outBytes);
        GlobalUnlock(stripHandle);
        desc.rawStrip = rawHandle;
        desc.rawStripSize = rawSize;
        desc.stripBuf = stripHandle;
        desc.stripBufBytes = outBytes;
        uint32_t produced = 0;
        const uint16_t status = pxtiff::LzwDecodeStrip(&desc, n, outSize, stripHandle, &produced);
        const uint8_t *r = static_cast<const uint8_t *>(GlobalLock(rawHandle));
        const uint8_t *o = static_cast<const uint8_t *>(GlobalLock(stripHandle));
        // The strip's bytes are only read (the decoder of earlier builds
        // swapped their pairs in place).
        const bool rawAsRead = std::memcmp(r, raw.data(), rawSize) == 0;
        const bool sameStrip = std::memcmp(o, stripRef.data(), outBytes) == 0;
        GlobalUnlock(stripHandle);
        GlobalUnlock(rawHandle);
        GlobalFree(stripHandle);
        GlobalFree(rawHandle);
        pxtiff::LzwRelease(&desc);
        GlobalFree(desc.lzwState);

        ASSERT_EQ(status, expected) << "trial " << trial;
        ASSERT_TRUE(sameStrip) << "trial " << trial;
        ASSERT_EQ(produced, expectedProduced) << "trial " << trial;
        ASSERT_TRUE(rawAsRead) << "trial " << trial;
        if (expected != 0) ++corrupt;
        if (outSize < dataSize) ++cut;
    }
    // The trials reach the corrupt status and the output bound.
    EXPECT_GT(trials, 2000u);
    EXPECT_GT(corrupt, 50u);
    EXPECT_GT(cut, 50u);
}

TEST(LzwDifferential, SameAsTheTwoPassDecoder) { RunDifferential(false, 12345); }
TEST(LzwDifferential, OldStyleSameAsTheReference) { RunDifferential(true, 54321); }

}  // namespace
