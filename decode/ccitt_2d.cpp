#include "decode/ccitt_2d.h"

#include <array>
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

// Mode codes outside uncompressed mode, by the first eight bits of the code
// window: the kind in the high four bits, the bits the code takes in the low
// four. Kinds 0 to 6 are the vertical modes with offsets -3 to +3. Eight 0
// bits begin the longer codes (kLong), which are told apart by counting the
// window's leading zeros.
constexpr uint8_t kVertical0 = 3, kHorizontal = 7, kPass = 8, kExtension = 9, kLong = 10;

constexpr uint8_t Mode(uint8_t kind, uint8_t bits) { return static_cast<uint8_t>(kind << 4 | bits); }

constexpr std::array<uint8_t, 256> ModeTable() {
    std::array<uint8_t, 256> t{};
    for (uint32_t v = 0; v < 256; ++v) {
        uint8_t e;
        if (v >= 128) {
            e = Mode(kVertical0, 1);
        } else if (v >= 64) {
            e = Mode((v & 32) ? kVertical0 + 1 : kVertical0 - 1, 3);
        } else if (v >= 32) {
            e = Mode(kHorizontal, 3);
        } else if (v >= 16) {
            e = Mode(kPass, 4);
        } else if (v >= 8) {
            e = Mode((v & 4) ? kVertical0 + 2 : kVertical0 - 2, 6);
        } else if (v >= 4) {
            e = Mode((v & 2) ? kVertical0 + 3 : kVertical0 - 3, 7);
        } else if (v >= 2) {
            e = Mode(kExtension, 10);  // 0000001 and three bits not examined
        } else if (v == 1) {
            e = Mode(kExtension, 11);  // 00000001 and three bits
        } else {
            e = Mode(kLong, 0);
        }
        t[v] = e;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kModes = ModeTable();

// n of a window: 1 plus the 0 bits before its first 1, 14 when all thirteen are 0.
inline uint32_t LeadingN(uint32_t window) {
    return window == 0 ? 14u : static_cast<uint32_t>(std::countl_zero(window)) - 18u;
}

// The row is decoded into its change list, and each change flips its pixel
// in the (clear) row; the flips are turned into pixels when the row ends,
// however it ends, so every pixel up to a0 is the colour given to it, as if
// each run had been written as it was read.
//
// b1 is found by moving a pointer `pb` along the reference list in steps of
// two: it always points at an entry of the parity that changes to the colour
// opposite a0's (odd entries for a0 white, even ones for a0 black), and no
// entry of that parity before it lies right of a0. When the colour switches,
// the pointer steps back one entry, to the other parity.
template <typename Budget>
Status DecodeRow(SaveArea &save, BitReader *reader, Budget budget, uint8_t *row, uint16_t width,
                 const uint16_t *ref, uint16_t *changes, uint32_t *changeCount) {
    const uint64_t budgetBefore = reader->budget != nullptr ? *reader->budget : 0;
    BitWindow w(*reader);
    Status status = kOk;
    uint32_t a0 = 0;          // next pixel to code; every pixel before it has its colour
    uint32_t black = 0;       // colour of the run that begins at a0 (1 black)
    uint32_t lastBlack = 0;   // colour of pixel a0 - 1 (white before pixel 0)
    uint16_t *out = changes + 1;
    const uint16_t *pb = ref + 1;
    // Whether the colour switches after a code that gives no pixels: set by
    // the vertical and horizontal modes and by entering uncompressed mode,
    // cleared by pass mode and by leaving uncompressed mode.
    bool switchColour = false;
    uint16_t eols = 0;
    bool endOfPage = false;

    // Gives `run` pixels of `colour` from a0 on.
    auto put = [&](uint32_t colour, uint32_t run) {
        if (run == 0) return;
        if (colour != lastBlack) {
            *out++ = static_cast<uint16_t>(a0);
            CcittFlip(row, a0);
            lastBlack = colour;
        }
        a0 += run;
    };
    // The colour switches without a vertical code: the pointer moves to the
    // other parity (from entry 0, the lead, to entry 1).
    auto switchBack = [&]() {
        black ^= 1u;
        pb = pb == ref ? pb + 1 : pb - 1;
    };
    // b1: the first entry of pb's parity right of a0, or at a0 = 0 in white at
    // or right of it (the row starts after an imaginary white pixel, so a
    // change at pixel 0 counts).
    auto findB1 = [&]() {
        const int32_t last = static_cast<int32_t>(a0) - ((a0 | black) == 0 ? 1 : 0);
        while (static_cast<int32_t>(*pb) <= last) pb += 2;
        return static_cast<uint32_t>(*pb);
    };

    while (a0 < width) {
        w.Fill();
        if (!budget.Take()) {
            status = kNoCcittCode;
            break;
        }
        uint32_t mode = kModes[w.Peek(8)];
        uint32_t kind = mode >> 4;
        if (kind <= kVertical0 + 3) {
            // Vertical codes, most of a row's codes, are taken in a loop of
            // their own until another code comes (which is then dealt with
            // below, its unit of budget taken) or the row ends.
            switchColour = true;
            for (;;) {
                // Filled, the window holds 16 bits or more, so a vertical
                // code (seven bits at most) fits unless the data's end is in it.
                const uint32_t bits = mode & 15;
                if (w.pad != 0 && !w.Fits(bits)) {
                    status = kNoCcittCode;
                    break;
                }
                w.Take(bits);
                const int32_t a1 = static_cast<int32_t>(findB1()) + static_cast<int32_t>(kind) - kVertical0;
                if (a1 > static_cast<int32_t>(a0)) {
                    if (black != lastBlack) {
                        *out++ = static_cast<uint16_t>(a0);
                        CcittFlip(row, a0);
                        lastBlack = black;
                    }
                    a0 = static_cast<uint32_t>(a1);
                }
                black ^= 1u;
                --pb;
                if (a0 >= width) break;
                w.Fill();
                if (!budget.Take()) {
                    status = kNoCcittCode;
                    break;
                }
                mode = kModes[w.Peek(8)];
                kind = mode >> 4;
                if (kind > kVertical0 + 3) break;
            }
            if (status != kOk || a0 >= width) break;
        }
        if (kind == kHorizontal) {
            if (!w.Fits(3)) {
                status = kNoCcittCode;
                break;
            }
            w.Take(3);
            switchColour = true;
            // Two runs, the first in the current colour; each switches it, so
            // the colour and pb's parity are the same after both.
            if constexpr (Budget::kCounted) {
                if (black == 0) {
                    // A white and a black run of short codes at once.
                    w.Fill();
                    const uint32_t pair = kCcittWhiteBlackPairs[w.Peek(kCcittPairBits)];
                    const uint32_t white = pair & 63, blackRun = (pair >> 6) & 63, length = pair >> 12;
                    if (pair != 0 && a0 + white + blackRun <= width && w.Fits(length)) {
                        budget.Take();
                        budget.Take();
                        w.Take(length);
                        put(0, white);
                        put(1, blackRun);
                        continue;
                    }
                }
            }
            const CcittRunTable &firstRuns = black ? kCcittBlackRuns : kCcittWhiteRuns;
            const CcittRunTable &secondRuns = black ? kCcittWhiteRuns : kCcittBlackRuns;
            uint16_t run = 0;
            if (!CcittReadRun(firstRuns, w, budget, run)) {
                status = kNoCcittCode;
                break;
            }
            if (a0 + run > width) {
                status = kCcittRunsPastWidth;
                break;
            }
            put(black, run);
            black ^= 1u;
            run = 0;
            if (!CcittReadRun(secondRuns, w, budget, run)) {
                status = kNoCcittCode;
                break;
            }
            if (a0 + run > width) {
                status = kCcittRunsPastWidth;
                break;
            }
            put(black, run);
            black ^= 1u;
            continue;
        }
        if (kind == kPass) {
            if (!w.Fits(4)) {
                status = kNoCcittCode;
                break;
            }
            w.Take(4);
            // a0 moves below b2, the colour stays.
            findB1();
            put(black, pb[1] - a0);
            switchColour = false;
            continue;
        }
        if (kind == kExtension) {
            // Every extension code enters uncompressed mode.
            const uint32_t bits = mode & 15;
            if (!w.Fits(bits)) {
                status = kNoCcittCode;
                break;
            }
            w.Take(bits);
            switchColour = true;
            switchBack();  // the mode code itself gives no pixels
            // Pixels one by one until an exit code, or the end of the row.
            while (a0 < width) {
                w.Fill();
                if (!budget.Take()) {
                    status = kNoCcittCode;
                    break;
                }
                const uint32_t window = w.Peek(kCcittLookupBits);
                const uint32_t n = LeadingN(window);
                const uint32_t take = n <= 6 ? n : n + 1;
                if (!w.Fits(take)) {
                    status = kNoCcittCode;
                    break;
                }
                w.Take(take);
                if (n <= 5) {
                    // n - 1 white pixels, then one black one, then the switch
                    put(0, n - 1);
                    put(1, 1);
                    if (black) switchBack();
                } else if (n == 6) {
                    // five white pixels, then the switch of a white run of 0
                    put(0, 5);
                    if (!black) switchBack();
                } else {
                    // n - 7 white pixels, then back to coded mode in the colour
                    // the bit after the first 1 names (0 when the window holds none)
                    put(0, n - 7);
                    const uint32_t s = n <= 12 ? (window >> (12 - n)) & 1u : 0u;
                    if (s != black) switchBack();
                    switchColour = false;
                    break;
                }
            }
            if (status != kOk) break;
            continue;
        }
        // Eight 0 bits: codes of no meaning here, which give no pixels, and EOL.
        const uint32_t n = LeadingN(w.Peek(kCcittLookupBits));
        if (!w.Fits(n)) {
            status = kNoCcittCode;
            break;
        }
        w.Take(n);
        if (n == 12 && ++eols == 2) {
            // A second EOL in the row ends the page; the position stays.
            save.blankRest = 1;
            endOfPage = true;
            break;
        }
        if (switchColour) switchBack();
    }
    if (reader->budget != nullptr) *reader->budget = budget.Left(budgetBefore);
    const uint32_t count = static_cast<uint32_t>(out - changes) - 1;
    if (count != 0) CcittSpreadFlips(row, changes[1], changes[count], (count & 1) != 0, a0);
    if (status != kOk || endOfPage) return status;
    if (a0 > width) return kCcittRunsPastWidth;
    w.StoreTo(reader);
    changes[0] = 0;
    for (uint32_t i = 0; i < kCcittChangeEnds; ++i) out[i] = width;
    *changeCount = count;
    return kOk;
}

}  // namespace

Status CcittDecodeRow2D(SaveArea &save, BitReader *reader, uint8_t *row, uint16_t width,
                          const uint16_t *ref, uint16_t *changes, uint32_t *changeCount) {
    if (reader->budget == nullptr || CcittBudgetCovers(*reader->budget, *reader))
        return DecodeRow(save, reader, CcittCountedBudget{}, row, width, ref, changes, changeCount);
    return DecodeRow(save, reader, CcittCheckedBudget{*reader->budget}, row, width, ref, changes, changeCount);
}

}  // namespace pxtiff
