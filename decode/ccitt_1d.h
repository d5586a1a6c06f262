// One row of one-dimensional (modified Huffman) coding, the writing of runs
// into a row, and the change lists that the two-dimensional decoder reads its
// reference row from.
#ifndef PXTIFF_DECODE_CCITT_1D_H
#define PXTIFF_DECODE_CCITT_1D_H

#include <cstdint>
#include <cstring>

#include "decode/bit_reader.h"
#include "decode/ccitt_tables.h"
#include "tiff/status.h"

namespace pxtiff {

// The length tables and the (locked) code lookups of both colours.
struct CcittCodes {
    const uint8_t *whiteLengths;
    const uint8_t *blackLengths;
    const uint8_t *whiteLookup;
    const uint8_t *blackLookup;
};

// A row's change list: entry 0 holds 0 (the imaginary white pixel before the
// row), then the pixels at which the row's colour differs from the pixel
// before (pixel 0 when it is black), ascending and below the width, then
// kCcittChangeEnds entries that hold the width. Odd entries are where black
// begins, even ones where white begins again. A list for rows of width pixels
// holds CcittChangeCapacity(width) entries: while a row is decoded its list
// may hold a change for every pixel up to four past the width.
constexpr uint32_t kCcittChangeEnds = 4;
constexpr uint32_t CcittChangeCapacity(uint32_t width) { return 1 + width + 4 + kCcittChangeEnds; }

// How the decoders set a row's pixels from its changes as they find them:
// CcittFlip inverts the bit of a change's pixel in the clear row as the
// change is found; once the row ends, CcittSpreadFlips turns the row of flips
// into the row of pixels, given the first and the last change (there is at
// least one), whether the last run is black (an odd number of changes), and
// `end`, where that run ends. Nothing past the byte of pixel end - 1 is
// touched.
inline void CcittFlip(uint8_t *row, uint32_t pixel) {
    row[pixel >> 3] = static_cast<uint8_t>(row[pixel >> 3] ^ (0x80u >> (pixel & 7)));
}
void CcittSpreadFlips(uint8_t *row, uint32_t first, uint32_t last, bool endsBlack, uint32_t end);

// The work budget as a row decoder holds it while it decodes a row. Take
// takes the unit of a code about to be read, false when none is left. A row
// cannot read more codes than it has data bits, plus the one it fails on, so
// when the budget is larger than that it cannot run out in the row: the
// decoders then only count the codes (CcittCountedBudget) and give the sum
// back at the end.
struct CcittCheckedBudget {
    static constexpr bool kCounted = false;
    uint64_t left;
    bool Take() {
        if (left == 0) return false;
        --left;
        return true;
    }
    uint64_t Left(uint64_t) const { return left; }
};
struct CcittCountedBudget {
    static constexpr bool kCounted = true;
    uint64_t used = 0;
    bool Take() {
        ++used;
        return true;
    }
    uint64_t Left(uint64_t start) const { return start - used; }
};
// Whether a budget of `budget` cannot run out in a row read from `reader`.
inline bool CcittBudgetCovers(uint64_t budget, const BitReader &reader) { return budget > reader.BitsLeft() + 1; }

// One run of a colour, read with `table` (kCcittWhiteRuns or
// kCcittBlackRuns): make-up codes and a terminating code, added to `run`
// (16-bit, as the format's run lengths are). Each code takes one unit of
// `budget`. False when no code of the colour is there (or it would run past
// the data, or the budget is used up).
template <typename Budget>
inline bool CcittReadRun(const CcittRunTable &table, BitWindow &w, Budget &budget, uint16_t &run) {
    for (;;) {
        w.Fill();
        if (!budget.Take()) return false;
        const uint32_t e = table[w.Peek(kCcittLookupBits)];
        const uint32_t length = e & ((1u << kCcittRunShift) - 1);
        if (length == 0 || !w.Fits(length)) return false;
        w.Take(length);
        const uint32_t r = e >> kCcittRunShift;
        run = static_cast<uint16_t>(run + r);
        if (r < kCcittFirstMakeUp) return true;
    }
}

// Sets `run` pixels from pixel `at` on to black (1), most significant bit
// first; the row's other bits are left as they are.
void CcittWriteBlack(uint8_t *row, uint32_t at, uint32_t run);

// Writes the change list of the first width pixels of `row` (width bits are
// read, nothing beyond) into `changes`, which holds CcittChangeCapacity(width)
// entries, ends included. Returns the number of changes.
uint32_t CcittListChanges(const uint8_t *row, uint16_t width, uint16_t *changes);

// Decodes one row of width pixels, white first, into `row` (which the caller
// has cleared; it must hold width bits). Statuses:
//   0  the runs add up to width; `reader` is after the row's last code;
//   34 no code of the current colour at the position (also when a code would
//      run past the end of the data, or the strip's work budget is used up);
//   35 a run would end beyond width.
// On 34 and 35 `reader` is left as it was and the row keeps the black runs
// written before the failure. With `changes` (CcittChangeCapacity(width)
// entries), a row decoded with 0 also leaves its change list there and the
// number of changes in *changeCount; after a failure the list is not usable.
// Each code read takes one unit of the reader's budget.
Status CcittDecodeRow1D(BitReader *reader, uint8_t *row, uint16_t width, uint16_t *changes = nullptr,
                          uint32_t *changeCount = nullptr);

}  // namespace pxtiff

#endif
