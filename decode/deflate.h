// Deflate (Compression 8, and the older number 32946): each strip or tile is
// one zlib stream. Decoded with libdeflate where the build found it, with
// zlib otherwise (the Win32 build); both give the same rows and statuses.
#ifndef PXTIFF_DECODE_DEFLATE_H
#define PXTIFF_DECODE_DEFLATE_H

#include <cstdint>

#include "decode/codecs.h"

namespace pxtiff {

#if PXTIFF_HAVE_DEFLATE
extern const char kDeflateLibrary[];  // "libdeflate" or "zlib"

// Statuses: 0, 1001, 3001 for a setup whose sizes do not hold together.
uint16_t DeflateOpen(const CodecSetup *setup, HGLOBAL *state);
// 0 when the stream gives at least rows x rowBytes bytes (a longer stream
// gives its first ones); 3001 when it is damaged (out all zeros) or ends
// early (the bytes it gave, then zeros); 1001.
uint16_t DeflateLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                     uint32_t *rowsWhole);
void DeflateRelease(HGLOBAL *state);
#endif

}  // namespace pxtiff

#endif
