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
// 0 when the frames give exactly rows x rowBytes bytes; 3003 when they are
// damaged or would give more (out all zeros), or give fewer (the bytes they
// gave, then zeros); 1001.
uint16_t ZstdLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows);
void ZstdRelease(HGLOBAL *state);
#endif

}  // namespace pxtiff

#endif
