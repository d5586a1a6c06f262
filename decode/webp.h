// WebP (Compression 50001): each strip or tile is a complete WebP file
// (lossy VP8 or lossless VP8L, with or without alpha) of the strip's or
// tile's size, holding 8-bit RGB (3 samples) or RGBA (4 samples, the alpha
// not premultiplied). Decoded with libwebp.
#ifndef PXTIFF_DECODE_WEBP_H
#define PXTIFF_DECODE_WEBP_H

#include <cstdint>

#include "decode/codecs.h"

namespace pxtiff {

#if PXTIFF_HAVE_WEBP
// Statuses: 0, 1001, 3005 for other than 8-bit samples, 3 or 4 of them, or
// sizes that do not hold together.
uint16_t WebpOpen(const CodecSetup *setup, HGLOBAL *state);
// 0; 3005 when the data is damaged or truncated, or its width is not the
// strip's or tile's, or its height is under rows or over maxRows (checked
// before decoding; out then all zeros); 1001. A picture taller than rows
// (a last strip written full) gives its first rows.
uint16_t WebpLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                  uint32_t *rowsWhole);
void WebpRelease(HGLOBAL *state);
#endif

}  // namespace pxtiff

#endif
