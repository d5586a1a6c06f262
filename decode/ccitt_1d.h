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

// Sets the pixels of the black runs that `changes` (entries 1 to count, as a
// change list) describe in the clear `row`, up to pixel `end` (exclusive),
// where the last run ends when count is odd.
void CcittFillFromChanges(uint8_t *row, const uint16_t *changes, uint32_t count, uint32_t end);

// The same in two steps, for a decoder that lists a row's changes as it goes:
// CcittFlip inverts the bit of a change's pixel in the clear row as the
// change is listed; once the row ends, CcittSpreadFlips turns the row of
// flips into the row of pixels (`changes`, count and end as above).
inline void CcittFlip(uint8_t *row, uint32_t pixel) {
    row[pixel >> 3] = static_cast<uint8_t>(row[pixel >> 3] ^ (0x80u >> (pixel & 7)));
}
void CcittSpreadFlips(uint8_t *row, const uint16_t *changes, uint32_t count, uint32_t end);

// Sets pixels from..to-1 (from < to) to black (1), most significant bit
// first, touching only the bytes those pixels lie in.
inline void CcittFillBlack(uint8_t *row, uint32_t from, uint32_t to) {
    uint8_t *p = row + (from >> 3);
    uint8_t *const q = row + ((to - 1) >> 3);
    const uint8_t head = static_cast<uint8_t>(0xFFu >> (from & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFF00u >> (((to - 1) & 7) + 1));
    if (p == q) {
        *p = static_cast<uint8_t>(*p | (head & tail));
        return;
    }
    *p = static_cast<uint8_t>(*p | head);
    ++p;
    if (q - p > 8) {
        std::memset(p, 0xFF, static_cast<size_t>(q - p));
    } else {
        while (p < q) *p++ = 0xFF;
    }
    *q = static_cast<uint8_t>(*q | tail);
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
