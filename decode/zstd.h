// ZSTD (Compression 50000): each strip or tile is one or more Zstandard
// frames that decode to its rows. Decoded with libzstd.
#ifndef PXTIFF_DECODE_ZSTD_H
#define PXTIFF_DECODE_ZSTD_H

#include <cstdint>

#include "decode/codecs.h"

namespace pxtiff {

#if PXTIFF_HAVE_ZSTD
// Statuses: 0, 1001, 3003 when the sizes do not hold together.
uint16_t ZstdOpen(const CodecSetup *setup, HGLOBAL *state);
// 0 when the frames give at least rows x rowBytes bytes (longer frames give
// their first ones); 3003 when they are damaged (out all zeros), give fewer
// (the bytes they gave, then zeros), or, being longer than the strip, name a
// window over twice the strip and 1 MiB; 1001.
uint16_t ZstdLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                  uint32_t *rowsWhole);
void ZstdRelease(HGLOBAL *state);
#endif

}  // namespace pxtiff

#endif
