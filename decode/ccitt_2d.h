// One row coded against a reference row: the two-dimensional coding of ITU-T
// T.4 and of T.6.
#ifndef PXTIFF_DECODE_CCITT_2D_H
#define PXTIFF_DECODE_CCITT_2D_H

#include <cstdint>

#include "decode/bit_reader.h"
#include "decode/ccitt_1d.h"
#include "interface/save_area.h"
#include "tiff/status.h"

namespace pxtiff {

// From the reference-row position (*byte, *bit), the number of pixels before
// the first one of `colour` (0 white, 1 black), at most `limit`; the position
// is moved to that pixel, or `limit` pixels on. Reads only the pixels it counts
// and the one it stops on.
uint16_t CcittFindChange(uint16_t colour, const uint8_t **byte, uint16_t *bit, uint16_t limit);

// Decodes one row of width pixels against the reference row whose change list
// is `refChanges` (see ccitt_1d.h; CcittListChanges makes it from a row) into
// `row` (cleared by the caller; it must hold width + 4 bits, as a row may
// overrun its width by up to four pixels before it is refused). Statuses:
//   0  the row is complete, `reader` after its last code; or the end of the
//      page (a second EOL in the row): `blankRest` is set in `save` and
//      `reader` is left as it was;
//   34 no run code of the current colour in horizontal mode, or a code that
//      would run past the end of the data, or the strip's work budget is used up;
//   35 the runs pass width.
// On 34 and 35 `reader` is left as it was; the row keeps what was written.
// A row decoded with 0 (not at the end of the page) leaves its own change list
// in `changes` (CcittChangeCapacity(width) entries, which it may use while it
// decodes) and the number of changes in *changeCount. Each code read takes one
// unit of the reader's budget.
Status CcittDecodeRow2D(SaveArea &save, BitReader *reader, uint8_t *row, uint16_t width,
                          const uint16_t *refChanges, uint16_t *changes, uint32_t *changeCount);

}  // namespace pxtiff

#endif
