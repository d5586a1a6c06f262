// One row of one-dimensional (modified Huffman) coding, and the writing of runs
// into a row that the two-dimensional decoder shares.
#ifndef PXTIFF_DECODE_CCITT_1D_H
#define PXTIFF_DECODE_CCITT_1D_H

#include <cstdint>

#include "decode/bit_reader.h"

namespace pxtiff {

// The length tables and the (locked) code lookups of both colours.
struct CcittCodes {
    const uint8_t *whiteLengths;
    const uint8_t *blackLengths;
    const uint8_t *whiteLookup;
    const uint8_t *blackLookup;
};

// Sets `run` pixels from pixel `at` on to black (1), most significant bit
// first; the row's other bits are left as they are.
void CcittWriteBlack(uint8_t *row, uint32_t at, uint32_t run);

// Decodes one row of width pixels, white first, into `row` (which the caller
// has cleared; it must hold width bits). Statuses:
//   0  the runs add up to width; `reader` is after the row's last code;
//   34 no code of the current colour at the position (also when a code would
//      run past the end of the data);
//   35 a run would end beyond width.
// On 34 and 35 `reader` is left as it was and the row keeps the black runs
// written before the failure.
uint16_t CcittDecodeRow1D(const CcittCodes &codes, BitReader *reader, uint8_t *row, uint16_t width);

}  // namespace pxtiff

#endif
