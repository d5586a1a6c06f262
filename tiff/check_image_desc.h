// The checks that accept or refuse a loaded description, settle RowsPerStrip,
// rowBytes and stripCount, and make up a missing StripByteCounts; and the two
// accessors of the strip tables.
#ifndef PXTIFF_TIFF_CHECK_IMAGE_DESC_H
#define PXTIFF_TIFF_CHECK_IMAGE_DESC_H

#include <cstdint>

#include "tiff/file_access.h"
#include "tiff/image_desc.h"

namespace pxtiff {

// The synthesised byte counts end at the end of the TIFF data, which starts at
// the reader's baseOffset. An image the row conversion stage draws (its
// delivery plan converts; decode/row_convert.h) passes the depth and
// colour-model checks by the plan's status, its RowsPerStrip is the plan's,
// and rowBytes is the plan's stored unit of one plane (so strip buffers of
// RowsPerStrip x rowBytes hold a plane's strip). Every other image is
// checked as it is stored.
Status CheckImageDesc(ImageDesc *desc, const FileReader &reader);
// Value i of the LONG record at position (7 StripOffsets, 10 StripByteCounts);
// i itself when StripOffsets is absent; 0 when i is past the record's values.
uint32_t TagValueAt(const ImageDesc *desc, uint16_t position, uint16_t i);
Status TagMaxValue(const ImageDesc *desc, uint16_t position, uint32_t *max);

}  // namespace pxtiff

#endif
