// Fax decoding (Compression 2, 3 and 4): the fax decoder's record and the
// entry points its decoder (ccitt_decoder.cpp) calls. The code tables, the bit
// reader and the row decoders have headers of their own.
#ifndef PXTIFF_DECODE_CCITT_H
#define PXTIFF_DECODE_CCITT_H

#include <cstdint>

#include "decode/ccitt_tables.h"
#include "interface/save_area.h"
#include "tiff/image_desc.h"
#include "tiff/status.h"

namespace pxtiff {

// The fax decoder's record, the block ImageDesc::decoderState holds: the
// white and black code lookups, and what keeps damaged data cheap. Damaged
// data can make every row of a strip search or decode the rest of the strip
// again; what the latest row showed, and a work budget per strip, keep that
// from costing more than a real image of the same size.
struct CcittState {
    struct RowMemo {
        uint16_t valid;   // the latest row left the position where it began
        uint16_t twoD;    // it was coded two-dimensionally
        int16_t strip;    // strip it was decoded in
        int16_t status;   // its status
        uint32_t pos;     // stripPos and bitPos it began (and ended) at
        uint16_t bit;
    } row;
    uint16_t noEolValid;  // no EOL at or after bit noEolFrom of strip noEolStrip
    int16_t noEolStrip;
    uint64_t noEolFrom;
    uint64_t budget;      // codes and scanned bytes left for the strip held
    uint64_t budgetWhole; // the budget the strip held started with
    uint8_t whiteLookup[kCcittLookupSize];
    uint8_t blackLookup[kCcittLookupSize];
};

// Makes the record in desc->decoderState with both code lookups built.
// 0, or 1001 with no block left when it cannot be allocated or locked.
Status CcittOpen(ImageDesc *desc);
// Decodes the next row of the strip held, at stripPos/bitPos, into the start
// of stripBuf. 0, 34, 35, -1 (and 1001 when a lock fails, 16 when the row
// buffers cannot hold a row).
Status CcittDecodeRow(SaveArea &save, ImageDesc *desc);
// Called whenever a strip of `rows` rows is loaded: sets the strip's work
// budget and forgets what earlier rows showed.
void CcittStartStrip(ImageDesc *desc, uint16_t rows);
// Forgets what earlier rows showed (stripBuf or the position were set from
// outside, as by a restore) and gives the strip held its whole work budget back.
void CcittForgetRows(ImageDesc *desc);

}  // namespace pxtiff

#endif
