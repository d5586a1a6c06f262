// The working buffers of an image and the one operation through which rows
// leave the raster decoders.
#ifndef PXTIFF_DECODE_STRIP_BUFFERS_H
#define PXTIFF_DECODE_STRIP_BUFFERS_H

#include <cstdint>

#include "interface/stream_block.h"
#include "tiff/image_desc.h"

namespace pxtiff {

// The largest block PrepareStripBuffers allocates for one buffer (256 MiB).
// A strip that would need more is refused with 1001, the out-of-memory status,
// so a damaged byte count or a huge RowsPerStrip x rowBytes cannot make the
// filter ask the host's process for gigabytes.
constexpr uint64_t kMaxBufferBytes = 256ull * 1024 * 1024;

// Once per section, after the directory was loaded and accepted. Every
// buffer starts as zeros. Statuses: 0; 1001 (a buffer cannot be allocated, or
// would exceed kMaxBufferBytes); 16 (a fax image whose rowBytes cannot hold
// ImageWidth bits); or the status of TagMaxValue, LzwOpen or CcittOpen.
uint16_t PrepareStripBuffers(StreamBlock *sb, ImageDesc *desc);
// One row into destination (byteCount bytes for compressed images, rowBytes
// for uncompressed ones). Statuses: 0, 1, -1 (as 0xFFFF), 2001, 1001.
uint16_t FetchRow(StreamBlock *sb, ImageDesc *desc, uint16_t row, uint16_t byteCount, uint8_t *destination);
uint16_t ReverseBits(uint8_t *buffer, uint32_t byteCount);

}  // namespace pxtiff

#endif
