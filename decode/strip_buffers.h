// The strip walk: the working buffers of an image and the one operation
// through which rows leave the raster decoders. The decoders themselves sit
// behind decoder.h.
#ifndef PXTIFF_DECODE_STRIP_BUFFERS_H
#define PXTIFF_DECODE_STRIP_BUFFERS_H

#include <cstdint>

#include "decode/decoder.h"
#include "interface/stream_block.h"
#include "tiff/image_desc.h"
#include "tiff/status.h"

namespace pxtiff {

// Once per section, after the directory was loaded and accepted: the buffers
// the image's decoder needs, then the decoder's own open. Every buffer starts
// as zeros. Statuses: 0; 1001 (a buffer cannot be allocated, or would exceed
// kMaxBufferBytes); or the status of TagMaxValue or of the decoder's open.
Status PrepareStripBuffers(StreamBlock *sb, ImageDesc *desc);
// One row into destination (byteCount bytes for compressed images, rowBytes
// for uncompressed ones). Statuses: 0, 1, -1, 2001, 1001.
Status FetchRow(StreamBlock *sb, ImageDesc *desc, uint16_t row, uint16_t byteCount, uint8_t *destination);
Status ReverseBits(uint8_t *buffer, uint32_t byteCount);  // always 0
// The predictor stage on one decoded row of `width` pixels (the image's
// width for strips, TileWidth for the rows of a tile): the row undone into
// pred, with aux as its work row; *undone is the row that goes on.
Status ApplyPredictor(ImageDesc *desc, uint16_t width, const uint8_t *row, uint8_t *aux, uint8_t *pred,
                      const uint8_t **undone);

}  // namespace pxtiff

#endif
