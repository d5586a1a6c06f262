// The checks that accept or refuse a loaded description, settle RowsPerStrip,
// rowBytes and stripCount, and make up a missing StripByteCounts; and the two
// accessors of the strip tables.
#ifndef PXTIFF_TIFF_CHECK_IMAGE_DESC_H
#define PXTIFF_TIFF_CHECK_IMAGE_DESC_H

#include <cstdint>

#include "interface/stream_block.h"
#include "tiff/image_desc.h"

namespace pxtiff {

// baseOffset is where the TIFF data starts in the host file; the synthesised
// byte counts end at the end of that data.
int16_t CheckImageDesc(ImageDesc *desc, FileWrapper *file, uint32_t baseOffset);
// Value i of the LONG record at position (7 StripOffsets, 10 StripByteCounts);
// i itself when StripOffsets is absent; 0 when i is past the record's values.
uint32_t TagValueAt(const ImageDesc *desc, uint16_t position, uint16_t i);
int16_t TagMaxValue(const ImageDesc *desc, uint16_t position, uint32_t *max);

}  // namespace pxtiff

#endif
