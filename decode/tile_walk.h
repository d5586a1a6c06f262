// The tile walk: how rows leave a tiled image. Called by the strip walk
// (strip_buffers.cpp) for an image the checks found tiled (ImageDesc::tiled),
// in place of its strips.
#ifndef PXTIFF_DECODE_TILE_WALK_H
#define PXTIFF_DECODE_TILE_WALK_H

#include <cstdint>

#include "decode/decoder.h"
#include "tiff/status.h"

namespace pxtiff {

// The buffers of a tiled image, the walk's block (ImageDesc::tileWalk: its
// record and the band; ReleaseImageDesc frees it) and the decoder's own open. Statuses: 0; 1001 (a band, a decoded tile, a
// compressed tile or the decoder's state would pass kMaxBufferBytes, or
// cannot be allocated); 62 (no tile geometry); 64 (a decoder that only
// decodes row by row, the fax codings); or the status of the decoder's
// checkLimits or open; 1 when `planesUsed` is 0 or more than the image's
// planes. With separate planes, the first `planesUsed` planes get a band of
// their own (the others are never read). On failure nothing of the walk
// stays allocated.
Status PrepareTileBuffers(const DecodeContext &ctx, const Decoder *decoder, uint16_t planesUsed = 1);

// The row `row` of the image as decoded (after the predictor, before the
// row conversion): the band of tiles that holds it is decoded first when it
// is not the band held. On 0, *rowData points into the band, *available
// bytes from there to its end, and *locked is the block to unlock once the
// row has left. Statuses: 0; 1 (no decoder for the Compression, or a row
// past the image); -1 (a compressed tile cannot be read); 1001; or the
// decoder's status for a damaged tile (the band is held all the same, as
// decoded, and the next fetch of a row of it delivers the row).
Status LockTiledRow(const DecodeContext &ctx, const Decoder *decoder, uint16_t row, const uint8_t **rowData,
                    uint64_t *available, HGLOBAL *locked);

// The same for the first `planes` planes (at most the planesUsed the buffers
// were made for): rowData[p], available[p] and locked[p] for plane p, all of
// them set on 0 (every locked[p] to unlock) and none on failure.
Status LockTiledPlanes(const DecodeContext &ctx, const Decoder *decoder, uint16_t row, uint16_t planes,
                       const uint8_t **rowData, uint64_t *available, HGLOBAL *locked);

}  // namespace pxtiff

#endif
