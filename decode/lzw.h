// TIFF LZW (Compression 5): 9- to 12-bit codes, Clear 256, EndOfInformation
// 257, with the early change of the code width; and the old-style LZW of
// early writers (least significant bit first, no early change), told apart
// strip by strip.
#ifndef PXTIFF_DECODE_LZW_H
#define PXTIFF_DECODE_LZW_H

#include <cstdint>

#include "tiff/image_desc.h"

namespace pxtiff {

// S is the decoded size of a full strip (RowsPerStrip x rowBytes).
uint16_t LzwOpen(ImageDesc *desc, uint32_t S);
// Bytes of the one block LzwOpen makes for strips of S bytes: the string
// table alone, the same for every S.
uint64_t LzwStateBytes(uint32_t S);
// n compressed bytes at the start of rawStrip; at most outSize bytes written,
// and their number in `produced` when given.
uint16_t LzwDecodeStrip(ImageDesc *desc, uint32_t n, uint32_t outSize, HGLOBAL stripBuf,
                        uint32_t *produced = nullptr);
void LzwRelease(ImageDesc *desc);

}  // namespace pxtiff

#endif
