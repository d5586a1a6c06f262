#include "decode/ccitt_tables.h"

#include <cstring>


namespace pxtiff {

namespace {

using CodeText = std::array<const char *, kCcittCodeCount>;

// The run-length codes of ITU-T T.4 as their bits, in entry order. Writing the
// bits out keeps each entry comparable with the standard's tables; the value
// and length tables below are computed from them when the library is built.
constexpr CodeText kWhiteText = {
    // terminating codes, runs 0 to 63
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111",                      // 0-7
    "10011", "10100", "00111", "01000", "001000", "000011", "110100", "110101",                // 8-15
    "101010", "101011", "0100111", "0001100", "0001000", "0010111", "0000011", "0000100",      // 16-23
    "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011", "00011010",  // 24-31
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",  // 32-39
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",  // 40-47
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",  // 48-55
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",  // 56-63
    // make-up codes, runs 64 to 1728
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101",  // 64-512
    "01101000", "01100111", "011001100", "011001101", "011010010", "011010011", "011010100",  // 576-960
    "011010101", "011010110", "011010111", "011011000", "011011001", "011011010", "011011011",  // 1024-1408
    "010011000", "010011001", "010011010", "011000", "010011011",                            // 1472-1728
    // extended make-up codes, runs 1792 to 2560
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",
    "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110",
    "000000011111",
};

constexpr CodeText kBlackText = {
    // terminating codes, runs 0 to 63
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011",                   // 0-7
    "000101", "000100", "0000100", "0000101", "0000111", "00000100", "00000111", "000011000",  // 8-15
    "0000010111", "0000011000", "0000001000", "00001100111", "00001101000", "00001101100",  // 16-21
    "00000110111", "00000101000", "00000010111", "00000011000", "000011001010", "000011001011",  // 22-27
    "000011001100", "000011001101", "000001101000", "000001101001", "000001101010", "000001101011",  // 28-33
    "000011010010", "000011010011", "000011010100", "000011010101", "000011010110", "000011010111",  // 34-39
    "000001101100", "000001101101", "000011011010", "000011011011", "000001010100", "000001010101",  // 40-45
    "000001010110", "000001010111", "000001100100", "000001100101", "000001010010", "000001010011",  // 46-51
    "000000100100", "000000110111", "000000111000", "000000100111", "000000101000", "000001011000",  // 52-57
    "000001011001", "000000101011", "000000101100", "000001011010", "000001100110", "000001100111",  // 58-63
    // make-up codes, runs 64 to 1728
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",  // 64-384
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011",        // 448-704
    "0000001001100", "0000001001101", "0000001110010", "0000001110011", "0000001110100",       // 768-1024
    "0000001110101", "0000001110110", "0000001110111", "0000001010010", "0000001010011",       // 1088-1344
    "0000001010100", "0000001010101", "0000001011010", "0000001011011", "0000001100100",       // 1408-1664
    "0000001100101",                                                                         // 1728
    // extended make-up codes, runs 1792 to 2560
    "00000001000", "00000001100", "00000001101", "000000010010", "000000010011", "000000010100",
    "000000010101", "000000010110", "000000010111", "000000011100", "000000011101", "000000011110",
    "000000011111",
};

constexpr uint8_t LengthOf(const char *bits) {
    uint8_t n = 0;
    while (bits[n] != '\0') ++n;
    return n;
}

constexpr uint16_t ValueOf(const char *bits) {
    uint16_t v = 0;
    for (uint8_t i = 0; bits[i] != '\0'; ++i) v = static_cast<uint16_t>(v * 2 + (bits[i] == '1'));
    return v;
}

constexpr CcittCodeTable Values(const CodeText &text) {
    CcittCodeTable t{};
    for (uint8_t k = 0; k < kCcittCodeCount; ++k) t[k] = static_cast<uint8_t>(ValueOf(text[k]));
    return t;
}

constexpr CcittCodeTable Lengths(const CodeText &text) {
    CcittCodeTable t{};
    for (uint8_t k = 0; k < kCcittCodeCount; ++k) t[k] = LengthOf(text[k]);
    return t;
}

// Every code is made of 0 and 1 only, lies in the length range of its colour,
// and has a value that fits the byte it is kept in.
constexpr bool WellFormed(const CodeText &text, uint8_t minLength, uint8_t maxLength) {
    for (const char *bits : text) {
        const uint8_t n = LengthOf(bits);
        if (n < minLength || n > maxLength) return false;
        for (uint8_t i = 0; i < n; ++i) {
            if (bits[i] != '0' && bits[i] != '1') return false;
        }
        if (ValueOf(bits) > 255) return false;
    }
    return true;
}
static_assert(WellFormed(kWhiteText, 4, 12));
static_assert(WellFormed(kBlackText, 2, 13));

// The run lookup of one colour: for every 13-bit index, (run << 4) | length
// of the code the index begins with, 0 where none does.
constexpr CcittRunTable RunTable(const CodeText &text) {
    CcittRunTable t{};
    for (uint8_t k = 0; k < kCcittCodeCount; ++k) {
        const uint8_t length = LengthOf(text[k]);
        const uint32_t s = kCcittLookupBits - length;
        const uint32_t first = uint32_t{ValueOf(text[k])} << s;
        const uint16_t entry = static_cast<uint16_t>(CcittRunOf(k) << kCcittRunShift | length);
        for (uint32_t i = 0; i < (uint32_t{1} << s); ++i) t[first + i] = entry;
    }
    return t;
}

// The pairs of a white and a black terminating code that fit the pair table's bits.
constexpr CcittPairTable PairTable(const CodeText &white, const CodeText &black) {
    CcittPairTable t{};
    for (uint8_t w = 0; w < kCcittFirstMakeUp; ++w) {
        for (uint8_t b = 0; b < kCcittFirstMakeUp; ++b) {
            const uint32_t length = uint32_t{LengthOf(white[w])} + LengthOf(black[b]);
            if (length > kCcittPairBits) continue;
            const uint32_t value = uint32_t{ValueOf(white[w])} << LengthOf(black[b]) | ValueOf(black[b]);
            const uint32_t s = kCcittPairBits - length;
            const uint16_t entry = static_cast<uint16_t>(w | b << 6 | length << 12);
            for (uint32_t i = 0; i < (uint32_t{1} << s); ++i) t[(value << s) + i] = entry;
        }
    }
    return t;
}

}  // namespace

constexpr CcittRunTable kCcittWhiteRuns = RunTable(kWhiteText);
constexpr CcittRunTable kCcittBlackRuns = RunTable(kBlackText);
constexpr CcittPairTable kCcittWhiteBlackPairs = PairTable(kWhiteText, kBlackText);

constexpr CcittCodeTable kCcittWhiteCodes = Values(kWhiteText);
constexpr CcittCodeTable kCcittBlackCodes = Values(kBlackText);
constexpr CcittCodeTable kCcittWhiteLengths = Lengths(kWhiteText);
constexpr CcittCodeTable kCcittBlackLengths = Lengths(kBlackText);

const uint16_t kCcittMask16[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};
const uint8_t kCcittMask8[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};

Status CcittBuildLookup(uint8_t count, const uint8_t *codes, const uint8_t *lengths, uint16_t bits,
                          uint8_t *lookup) {
    const uint32_t size = uint32_t{1} << bits;
    std::memset(lookup, kCcittNoCode, size);
    // A code of length L stands for every index that begins with its bits:
    // 2^(bits - L) of them in a row. The codes of one colour are prefix-free,
    // so no entry overwrites another.
    for (uint16_t k = 0; k < count; ++k) {
        const uint16_t s = static_cast<uint16_t>(bits - lengths[k]);
        const uint32_t first = static_cast<uint32_t>(codes[k]) << s;
        std::memset(lookup + first, static_cast<uint8_t>(k), size_t{1} << s);
    }
    return kOk;
}

}  // namespace pxtiff
