#include "decode/ccitt_2d.h"

#include <bit>

#include "decode/ccitt_tables.h"
#include "tiff/status.h"

namespace pxtiff {

uint16_t CcittFindChange(uint16_t colour, const uint8_t **byte, uint16_t *bit, uint16_t limit) {
    const uint8_t *p = *byte;
    uint16_t b = *bit;
    uint16_t count = 0;
    // A byte wholly of the other colour is passed in one step when all its
    // pixels lie within the limit.
    const uint8_t otherByte = colour ? 0x00 : 0xFF;
    while (count < limit) {
        if (b == 0 && limit - count >= 8 && *p == otherByte) {
            ++p;
            count = static_cast<uint16_t>(count + 8);
            continue;
        }
        if (((*p >> (7 - b)) & 1u) == colour) break;
        ++count;
        if (++b == 8) {
            b = 0;
            ++p;
        }
    }
    *byte = p;
    *bit = b;
    return count;
}

namespace {

// The bits a mode code takes outside uncompressed mode, by n (1 plus the 0
// bits before the window's first 1; 14 when all thirteen are 0).
constexpr uint8_t kModeBits[15] = {0, 1, 3, 3, 4, 6, 7, 10, 11, 9, 10, 11, 12, 13, 14};

}  // namespace

Status CcittDecodeRow2D(SaveArea &save, const CcittCodes &codes, BitReader *reader, uint8_t *row, uint16_t width,
                          const uint8_t *refRow) {
    BitReader r = *reader;
    uint32_t a0 = 0;        // next pixel to code; the output position
    bool black = false;     // colour of the run that begins at a0
    uint16_t run = 0;       // run to write next (16-bit, as the format's runs)
    bool switchColour = false;
    uint16_t runsLeft = 0;  // horizontal mode: run codes still to read
    bool uncompressed = false;
    uint16_t eols = 0;

    // b1: the first changing element of the reference row right of a0 whose
    // colour is opposite to a0's. At a0 = 0 in white the row starts after an
    // imaginary white pixel, so a black pixel 0 of the reference row can be b1.
    // `p`/`pbit` are left on b1 for the search of b2.
    const uint8_t *p = refRow;
    uint16_t pbit = 0;
    auto findB1 = [&]() -> uint32_t {
        p = refRow + a0 / 8;
        pbit = static_cast<uint16_t>(a0 % 8);
        const uint16_t c = black ? 1 : 0;
        const uint16_t left = static_cast<uint16_t>(width - a0);
        uint16_t d1 = 0;
        if (a0 > 0 || black) d1 = CcittFindChange(c, &p, &pbit, left);
        const uint16_t d2 = CcittFindChange(static_cast<uint16_t>(1 - c), &p, &pbit, static_cast<uint16_t>(left - d1));
        return a0 + d1 + d2;
    };

    while (a0 < width || runsLeft > 0) {
        if (runsLeft > 0) {
            const CcittRunCode code = CcittReadRunCode(codes, black, r, run);
            if (code == CcittRunCode::kNone) return kNoCcittCode;
            if (code == CcittRunCode::kMakeUp) continue;
            if (a0 + run > width) return kCcittRunsPastWidth;
            --runsLeft;
        } else {
            if (!r.Spend()) return kNoCcittCode;
            const uint32_t window = r.Peek13();
            const uint32_t n = window == 0 ? 14u : static_cast<uint32_t>(std::countl_zero(window)) - 18u;
            // The bit after the first 1, when the window holds it.
            const uint32_t s = n <= 12 ? (window >> (12 - n)) & 1u : 0u;
            if (uncompressed) {
                const uint32_t bits = n <= 6 ? n : n + 1;
                if (!r.HasBits(bits)) return kNoCcittCode;
                r.Skip(bits);
                if (n <= 5) {
                    // n - 1 white pixels, then one black one
                    a0 += n - 1;
                    black = true;
                    run = 1;
                } else if (n == 6) {
                    a0 += 5;
                    black = false;
                    run = 0;
                } else {
                    // n - 7 white pixels, then back to coded mode in the colour s names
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
                case 6: {  // vertical: a1 is b1 moved by -3 to +3
                    const int32_t offset =
                        n == 1 ? 0 : static_cast<int32_t>(n == 2 ? 1 : n - 3) * (s ? 1 : -1);
                    const int32_t a1 = static_cast<int32_t>(findB1()) + offset;
                    run = a1 < static_cast<int32_t>(a0) ? 0 : static_cast<uint16_t>(a1 - static_cast<int32_t>(a0));
                    switchColour = true;
                    break;
                }
                case 3:  // horizontal: two run codes follow, nothing to write yet
                    runsLeft = 2;
                    switchColour = true;
                    continue;
                case 4: {  // pass: a0 moves below b2, the colour stays
                    const uint32_t b1 = findB1();
                    const uint16_t d3 = CcittFindChange(black ? 1 : 0, &p, &pbit, static_cast<uint16_t>(width - b1));
                    run = static_cast<uint16_t>(b1 + d3 - a0);
                    switchColour = false;
                    break;
                }
                case 7:
                case 8:  // every extension code enters uncompressed mode
                    uncompressed = true;
                    switchColour = true;
                    break;
                case 12:  // EOL: one is ignored, a second ends the page
                    if (++eols == 2) {
                        save.blankRest = 1;
                        return kOk;
                    }
                    break;
                default:  // codes of no meaning here: no pixels
                    break;
                }
            }
        }
        if (black) CcittWriteBlack(row, a0, run);
        if (switchColour) black = !black;
        a0 += run;
        run = 0;
    }
    if (a0 > width) return kCcittRunsPastWidth;
    *reader = r;
    return kOk;
}

}  // namespace pxtiff
