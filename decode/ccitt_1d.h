// One row of one-dimensional (modified Huffman) coding, and the writing of runs
// into a row that the two-dimensional decoder shares.
#ifndef PXTIFF_DECODE_CCITT_1D_H
#define PXTIFF_DECODE_CCITT_1D_H

#include <cstdint>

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

// What CcittReadRunCode found at the reader's position.
enum class CcittRunCode : uint8_t {
    kNone,         // no code of the colour begins there, or it would run past the data
    kMakeUp,       // a make-up code: more codes of the same colour follow
    kTerminating,  // a terminating code: the run is complete
};

// Reads one run code of the given colour (black or white) at the reader's
// position: looks the next 13 bits up, and when a code of that colour begins
// there and lies wholly in the data, consumes it and adds the pixels it stands
// for to `run` (a 16-bit total, as the format's run lengths are). With kNone
// nothing is consumed and `run` stays as it was.
inline CcittRunCode CcittReadRunCode(const CcittCodes &codes, bool black, BitReader &reader, uint16_t &run) {
    if (!reader.Spend()) return CcittRunCode::kNone;
    const uint8_t k = (black ? codes.blackLookup : codes.whiteLookup)[reader.Peek13()];
    if (k == kCcittNoCode) return CcittRunCode::kNone;
    const uint8_t length = (black ? codes.blackLengths : codes.whiteLengths)[k];
    // The window reads 0 bits past the end of the data; a code must not use them.
    if (!reader.HasBits(length)) return CcittRunCode::kNone;
    reader.Skip(length);
    run = static_cast<uint16_t>(run + CcittRunOf(k));
    return k >= kCcittFirstMakeUp ? CcittRunCode::kMakeUp : CcittRunCode::kTerminating;
}

// Sets `run` pixels from pixel `at` on to black (1), most significant bit
// first; the row's other bits are left as they are.
void CcittWriteBlack(uint8_t *row, uint32_t at, uint32_t run);

// Decodes one row of width pixels, white first, into `row` (which the caller
// has cleared; it must hold width bits). Statuses:
//   0  the runs add up to width; `reader` is after the row's last code;
//   34 no code of the current colour at the position (also when a code would
//      run past the end of the data, or the strip's work budget is used up);
//   35 a run would end beyond width.
// On 34 and 35 `reader` is left as it was and the row keeps the black runs
// written before the failure.
Status CcittDecodeRow1D(const CcittCodes &codes, BitReader *reader, uint8_t *row, uint16_t width);

}  // namespace pxtiff

#endif
