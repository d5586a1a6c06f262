// LZMA (Compression 34925): each strip or tile is an .xz stream (LZMA2 in
// the xz container, as libtiff writes it) that decodes to its rows.
// Decoded with liblzma.
#ifndef PXTIFF_DECODE_LZMA_H
#define PXTIFF_DECODE_LZMA_H

#include <cstdint>

#include "decode/codecs.h"

namespace pxtiff {

#if PXTIFF_HAVE_LZMA
// Statuses: 0, 1001, 3004 when the sizes do not hold together.
uint16_t LzmaOpen(const CodecSetup *setup, HGLOBAL *state);
// 0 when the stream gives at least rows x rowBytes bytes (a longer stream
// gives its first ones); 3004 when it is damaged, ends early or needs a
// dictionary over the memory limit (the bytes it gave, then zeros); 1001.
uint16_t LzmaLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                  uint32_t *rowsWhole);
void LzmaRelease(HGLOBAL *state);
#endif

}  // namespace pxtiff

#endif
