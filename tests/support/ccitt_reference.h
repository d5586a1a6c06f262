// The fax row decoders as they were before the change lists: a bit reader
// that checks the end of the data and takes the budget for every code, the
// code lookups of ccitt_tables, and a reference row scanned pixel by pixel
// (CcittFindChange). Kept as the reference that the decoders of the filter
// are compared with, row for row, status for status and bit for bit.
#ifndef PXTIFF_TESTS_SUPPORT_CCITT_REFERENCE_H
#define PXTIFF_TESTS_SUPPORT_CCITT_REFERENCE_H

#include <bit>
#include <cstdint>

#include "decode/bit_reader.h"
#include "decode/ccitt_1d.h"
#include "decode/ccitt_2d.h"
#include "decode/ccitt_tables.h"
#include "interface/save_area.h"
#include "support/ccitt_codes.h"
#include "tiff/status.h"

namespace pxtest {
namespace reference {

using namespace pxtiff;

// Decodes one fax row into packed pixels, from run codes alone in DecodeRow1D and from mode codes
// that place colour changes relative to refRow in DecodeRow2D. Both get run lengths from
// ReadRunCode and set black pixels through WriteBlack. They read through a copy of the caller's
// reader and store it back once the row is complete, so an error leaves the caller's position
// unchanged, though pixels already set stay in row.
enum class RunCode : uint8_t { kNone, kMakeUp, kTerminating };

// Adds to run instead of replacing it, so make-up 64 followed by terminating 10 gives 74. The
// caller must zero run after each terminating code.
inline RunCode ReadRunCode(const CcittCodes &codes, bool black, BitReader &reader, uint16_t &run) {
    if (!reader.Spend()) return RunCode::kNone;
    const uint8_t k = (black ? codes.blackLookup : codes.whiteLookup)[reader.Peek13()];
    if (k == kCcittNoCode) return RunCode::kNone;
    const uint8_t length = (black ? codes.blackLengths : codes.whiteLengths)[k];
    if (!reader.HasBits(length)) return RunCode::kNone;
    reader.Skip(length);
    run = static_cast<uint16_t>(run + CcittRunOf(k));
    return k >= kCcittFirstMakeUp ? RunCode::kMakeUp : RunCode::kTerminating;
}

// Only sets bits, so white pixels rely on row being zeroed beforehand. For at 6 and run 3 it sets
// the low two bits of byte 0 and the top bit of byte 1.
inline void WriteBlack(uint8_t *row, uint32_t at, uint32_t run) {
    for (uint32_t i = at; i < at + run; ++i) row[i / 8] = static_cast<uint8_t>(row[i / 8] | (0x80u >> (i % 8)));
}

// Starts with white, so a row that begins black needs a white run of 0 first. The runs must add up
// to width exactly.
inline uint16_t DecodeRow1D(BitReader *reader, uint8_t *row, uint16_t width) {
    const CcittCodes &codes = TestCcittCodes();
    BitReader r = *reader;
    uint32_t pixels = 0;
    bool black = false;
    uint16_t run = 0;
    while (pixels < width) {
        const RunCode code = ReadRunCode(codes, black, r, run);
        if (code == RunCode::kNone) return kNoCcittCode;
        if (code == RunCode::kMakeUp) continue;
        if (pixels + run > width) return kCcittRunsPastWidth;
        if (black) WriteBlack(row, pixels, run);
        pixels += run;
        black = !black;
        run = 0;
    }
    *reader = r;
    return kOk;
}

// Bits to consume, indexed by the position of the first 1 bit. Entries 7 and 8 include three bits
// after that 1.
constexpr uint8_t kModeBits[15] = {0, 1, 3, 3, 4, 6, 7, 10, 11, 9, 10, 11, 12, 13, 14};

inline uint16_t DecodeRow2D(SaveArea &save, BitReader *reader, uint8_t *row, uint16_t width,
                            const uint8_t *refRow) {
    const CcittCodes &codes = TestCcittCodes();
    BitReader r = *reader;
    uint32_t a0 = 0;
    bool black = false;
    uint16_t run = 0;
    bool switchColour = false;
    uint16_t runsLeft = 0;
    bool uncompressed = false;
    uint16_t eols = 0;
    const uint8_t *p = refRow;
    uint16_t pbit = 0;
    auto findB1 = [&]() -> uint32_t {
        p = refRow + a0 / 8;
        pbit = static_cast<uint16_t>(a0 % 8);
        const uint16_t c = black ? 1 : 0;
        const uint16_t left = static_cast<uint16_t>(width - a0);
        uint16_t d1 = 0;
        // At the start of a row that is still white, this search is skipped so that a black
        // reference pixel at 0 counts as a change: b1 is then 0.
        if (a0 > 0 || black) d1 = CcittFindChange(c, &p, &pbit, left);
        const uint16_t d2 = CcittFindChange(static_cast<uint16_t>(1 - c), &p, &pbit, static_cast<uint16_t>(left - d1));
        return a0 + d1 + d2;
    };
    // A first horizontal run may already reach width; the second must still be read, even if it is
    // 0.
    while (a0 < width || runsLeft > 0) {
        if (runsLeft > 0) {
            const RunCode code = ReadRunCode(codes, black, r, run);
            if (code == RunCode::kNone) return kNoCcittCode;
            if (code == RunCode::kMakeUp) continue;
            if (a0 + run > width) return kCcittRunsPastWidth;
            --runsLeft;
        } else {
            if (!r.Spend()) return kNoCcittCode;
            const uint32_t window = r.Peek13();
            // Counts from 1: a window starting 000011 gives n = 5 and s = 1, the bit after the
            // first 1.
            const uint32_t n = window == 0 ? 14u : static_cast<uint32_t>(std::countl_zero(window)) - 18u;
            const uint32_t s = n <= 12 ? (window >> (12 - n)) & 1u : 0u;
            if (uncompressed) {
                // Up to n = 6 the code ends at its 1 bit; longer ones leave the mode and carry one
                // more bit, the next colour. 0001 is three white pixels and a black one.
                const uint32_t bits = n <= 6 ? n : n + 1;
                if (!r.HasBits(bits)) return kNoCcittCode;
                r.Skip(bits);
                if (n <= 5) {
                    a0 += n - 1;
                    black = true;
                    run = 1;
                } else if (n == 6) {
                    a0 += 5;
                    black = false;
                    run = 0;
                } else {
                    a0 += n - 7;
                    run = 0;
                    uncompressed = false;
                    switchColour = false;
                    black = s != 0;
                }
            } else {
                const uint32_t bits = kModeBits[n];
                if (!r.HasBits(bits)) return kNoCcittCode;
                r.Skip(bits);
                switch (n) {
                case 1:
                case 2:
                case 5:
                case 6: {
                    // With n = 5, s = 1 gives +2 and s = 0 gives -2.
                    const int32_t offset = n == 1 ? 0 : static_cast<int32_t>(n == 2 ? 1 : n - 3) * (s ? 1 : -1);
                    const int32_t a1 = static_cast<int32_t>(findB1()) + offset;
                    run = a1 < static_cast<int32_t>(a0) ? 0 : static_cast<uint16_t>(a1 - static_cast<int32_t>(a0));
                    switchColour = true;
                    break;
                }
                case 3:
                    // switchColour stays true for both runs, so the colour is back to the present
                    // one after them.
                    runsLeft = 2;
                    switchColour = true;
                    continue;
                case 4: {
                    const uint32_t b1 = findB1();
                    // Continues from where findB1 left p and pbit, so it must follow that call.
                    const uint16_t d3 = CcittFindChange(black ? 1 : 0, &p, &pbit, static_cast<uint16_t>(width - b1));
                    run = static_cast<uint16_t>(b1 + d3 - a0);
                    switchColour = false;
                    break;
                }
                case 7:
                case 8:
                    uncompressed = true;
                    switchColour = true;
                    break;
                case 12:
                    // Counted over the whole row, so the two need not be adjacent. This return
                    // leaves the caller's reader where it was.
                    if (++eols == 2) {
                        save.blankRest = 1;
                        return kOk;
                    }
                    break;
                default:
                    break;
                }
            }
        }
        if (black) WriteBlack(row, a0, run);
        if (switchColour) black = !black;
        a0 += run;
        run = 0;
    }
    if (a0 > width) return kCcittRunsPastWidth;
    *reader = r;
    return kOk;
}

}  // namespace reference
}  // namespace pxtest

#endif
