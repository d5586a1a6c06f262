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
// the image's decoder needs, then the decoder's own open. Only the buffers
// read before they are written start as zeros. Statuses: 0; 1001 (a buffer cannot be allocated, or would exceed
// kMaxBufferBytes); or the status of TagMaxValue or of the decoder's open.
Status PrepareStripBuffers(StreamBlock *sb, ImageDesc *desc);
// One row into destination (byteCount bytes for compressed images, rowBytes
// for uncompressed ones). Statuses: 0, 1, -1, 2001, 1001.
Status FetchRow(StreamBlock *sb, ImageDesc *desc, uint16_t row, uint16_t byteCount, uint8_t *destination);
// The row loop's fetch: as FetchRow, but the row may be handed out where it
// lies (*shown; a row of an uncompressed read chunk) instead of being copied
// into the destination. The block behind it stays locked in the lease until
// ReleaseRows, which the loop calls once its call ends; a lease serves one
// image and one stream call.
Status FetchRowLeased(StreamBlock *sb, ImageDesc *desc, uint16_t row, uint16_t byteCount, uint8_t *destination,
                      RowLease &lease, const uint8_t **shown);
inline Status FetchRowShown(StreamBlock *sb, ImageDesc *desc, uint16_t row, uint16_t byteCount,
                            uint8_t *destination, RowLease &lease, const uint8_t **shown) {
    // A row of the chunk the lease holds: no lookup, no call.
    const uint32_t inChunk = static_cast<uint32_t>(row) - lease.firstRow;
    if (inChunk < lease.rows && byteCount == lease.rowBytes) {
        desc->resumePending = 0;
        *shown = lease.data + static_cast<size_t>(inChunk) * lease.rowBytes;
        return kOk;
    }
    return FetchRowLeased(sb, desc, row, byteCount, destination, lease, shown);
}
void ReleaseRows(RowLease &lease);
Status ReverseBits(uint8_t *buffer, uint32_t byteCount);  // always 0

// Shared by the strip walk and the walk of converted images
// (converted_rows.cpp).
constexpr uint32_t kBounceBytes = 4096;
constexpr uint32_t kStripSlack = 512;  // stripBuf (room for the codecs' fast loops: codecs.h) and refRow
constexpr uint32_t kPredSlack = 12;    // auxBuf and predBuf: the predictor's unrolled loops
// A moveable block of `bytes` bytes filled with zeros. False (and no block)
// when it is too large, cannot be allocated, or cannot be locked for the fill,
// and for 0 bytes: such a block could never be locked.
bool AllocZeroed(uint64_t bytes, HGLOBAL *handle);
void FreeHandle(HGLOBAL *handle);
// The length of the host's file, leaving its position where it was;
// 0xFFFFFFFF when it cannot be told.
uint32_t MeasureFile(const FileReader &reader);
// Reads `n` bytes of strip `strip` (its index in StripOffsets) into rawStrip
// (at most what rawStrip holds for strip data) and undoes FillOrder 2. Sets
// rawStripBytes, to the bytes the file gave, only once the read succeeded,
// so the strip held keeps its own count after a failed read. A strip that
// the end of the file cuts short is read as far as the file goes
// (stripCutShort); one of which the file gives nothing fails.
Status LoadStrip(const FileReader &reader, ImageDesc *desc, uint16_t strip, uint32_t n);

// The walk of an image the row conversion stage draws (converted_rows.cpp):
// its buffers (PrepareStripBuffers hands over to it once the delivery plan
// converts), and one delivered row (FetchRow hands over while convertState
// is there). Statuses as those of the two above.
Status PrepareConvertedBuffers(StreamBlock *sb, ImageDesc *desc);
Status FetchConvertedRow(StreamBlock *sb, ImageDesc *desc, uint16_t row, uint8_t *destination);

}  // namespace pxtiff

#endif
