// The modified Huffman code of ITU-T T.4 as four constant tables (code values
// and code lengths, white and black) and the direct lookups built from them.
//
// Entry order, the same for both colours:
//   0 to 63    terminating codes, a run of k pixels;
//   64 to 90   make-up codes, (k - 63) x 64 pixels (64 to 1728);
//   91 to 103  the extended make-up codes shared by both colours (1792 to 2560).
// A code's value is the number its bits form, first bit most significant; every
// code longer than eight bits starts with enough 0 bits to fit in a byte.
#ifndef PXTIFF_DECODE_CCITT_TABLES_H
#define PXTIFF_DECODE_CCITT_TABLES_H

#include <array>
#include <cstdint>

#include "tiff/status.h"

namespace pxtiff {

constexpr uint8_t kCcittCodeCount = 104;
constexpr uint8_t kCcittFirstMakeUp = 64;
constexpr uint16_t kCcittLookupBits = 13;
constexpr uint16_t kCcittLookupSize = 1u << kCcittLookupBits;
// A lookup entry where no code of that colour begins.
constexpr uint8_t kCcittNoCode = 255;

using CcittCodeTable = std::array<uint8_t, kCcittCodeCount>;
extern const CcittCodeTable kCcittWhiteCodes;
extern const CcittCodeTable kCcittBlackCodes;
extern const CcittCodeTable kCcittWhiteLengths;
extern const CcittCodeTable kCcittBlackLengths;

// Masks of the n low bits, 2^n - 1, for n = 0 to 8.
extern const uint16_t kCcittMask16[9];
extern const uint8_t kCcittMask8[9];

// The run an entry stands for: k for a terminating code, (k - 63) x 64 for a
// make-up code.
constexpr uint16_t CcittRunOf(uint8_t k) {
    return k < kCcittFirstMakeUp ? k : static_cast<uint16_t>((k - 63) * 64);
}

// The run codes of one colour as the row decoders read them: the entry at the
// 13 bits that follow the data position is (run << kCcittRunShift) | length
// of the code those bits begin with (a make-up code when the run is 64 or
// more), or 0 where no code of that colour begins. Built from the code tables
// when the library is built; the same codes as the lookups below, with the
// run and length in one entry so that a code costs one table access.
using CcittRunTable = std::array<uint16_t, kCcittLookupSize>;
constexpr uint16_t kCcittRunShift = 4;
extern const CcittRunTable kCcittWhiteRuns;
extern const CcittRunTable kCcittBlackRuns;

// A white run and the black run after it, both of terminating codes whose
// bits together fit in the first kCcittPairBits bits of the window, in one
// table access: the entry at those bits is white | black << 6 | length << 12
// (length, the bits of both codes, is never 0), or 0 where the window does
// not begin with such a pair. Built from the code tables when the library is
// built; it names the same codes as the run tables.
constexpr uint16_t kCcittPairBits = 11;
using CcittPairTable = std::array<uint16_t, 1u << kCcittPairBits>;
extern const CcittPairTable kCcittWhiteBlackPairs;

// Fills the 2^bits bytes of `lookup` from the first `count` codes: the index
// made of the next `bits` data bits holds the entry of the code those bits
// begin with, or 255. Always 0.
Status CcittBuildLookup(uint8_t count, const uint8_t *codes, const uint8_t *lengths, uint16_t bits,
                          uint8_t *lookup);

}  // namespace pxtiff

#endif
