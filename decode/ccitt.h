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

// The fax decoder's record, the block ImageDesc::decoderState holds: what
// keeps damaged data cheap, and the change lists. Damaged data can make every
// row of a strip search or decode the rest of the strip again; what the
// latest row showed, and a work budget per strip, keep that from costing more
// than a real image of the same size.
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

    // Two-dimensional images: two change lists (ccitt_1d.h) of
    // changeCapacity entries follow the record in its block. List
    // changeCurrent is that of the row at the start of stripBuf when
    // changesValid is set; the next row, one- or two-dimensional, writes its
    // own list into the other, and the two swap when it is decoded whole.
    // Whatever sets stripBuf otherwise (a restore, a failed row, a new strip)
    // leaves the flag clear, and the next row lists its reference from the
    // bitmap (or, at a strip's start, from nothing).
    uint16_t changesValid;
    uint16_t changeCurrent;
    uint32_t changeCount;     // changes in list changeCurrent
    uint32_t changeCapacity;  // entries of each list; 0 when there are none
    uint32_t reserved;
    uint16_t *ChangeList(uint32_t i) { return reinterpret_cast<uint16_t *>(this + 1) + i * changeCapacity; }
};

// Makes the record in desc->decoderState (the decoders read the constant run
// tables of ccitt_tables.h).
// 0, or 1001 with no block left when it cannot be allocated or locked.
Status CcittOpen(ImageDesc *desc);
// Decodes the next row of the strip held, at stripPos/bitPos, into the start
// of stripBuf. A two-dimensional image's row is coded against the row before
// it, the one stripBuf holds, or a blank row at the start of a strip
// (`stripStart`); refRow holds that reference afterwards. 0, 34, 35, -1 (and
// 1001 when a lock fails, 16 when the row buffers cannot hold a row).
Status CcittDecodeRow(SaveArea &save, ImageDesc *desc, bool stripStart);
// Called whenever a strip of `rows` rows is loaded: sets the strip's work
// budget and forgets what earlier rows showed.
void CcittStartStrip(ImageDesc *desc, uint16_t rows);
// Forgets what earlier rows showed (stripBuf or the position were set from
// outside, as by a restore) and gives the strip held its whole work budget back.
void CcittForgetRows(ImageDesc *desc);

}  // namespace pxtiff

#endif
