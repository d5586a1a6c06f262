// Fax decoding (Compression 2, 3 and 4): the entry points the strip code
// calls. The code tables, the bit reader and the row decoders have headers of
// their own.
#ifndef PXTIFF_DECODE_CCITT_H
#define PXTIFF_DECODE_CCITT_H

#include <cstdint>

#include "interface/stream_block.h"
#include "tiff/image_desc.h"

namespace pxtiff {

// Builds the white and black code lookups of the description. 0 or 1001.
uint16_t CcittOpen(StreamBlock *sb, ImageDesc *desc);
// Decodes the next row of the strip held, at stripPos/bitPos, into the start
// of stripBuf. 0, 34, 35, -1 (and 1001 when a lock fails).
int16_t CcittDecodeRow(StreamBlock *sb, ImageDesc *desc);
// Called whenever a strip of `rows` rows is loaded: sets the strip's work
// budget and forgets what earlier rows showed.
void CcittStartStrip(ImageDesc *desc, uint16_t rows);
// Forgets what earlier rows showed (stripBuf or the position were set from
// outside, as by a restore) and gives the strip held its whole work budget back.
void CcittForgetRows(ImageDesc *desc);

}  // namespace pxtiff

#endif
