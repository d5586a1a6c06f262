// PackBits (Compression 32773): byte-oriented run-length coding.
#ifndef PXTIFF_DECODE_PACKBITS_H
#define PXTIFF_DECODE_PACKBITS_H

#include <cstdint>

#include "platform/win32_memory.h"

namespace pxtiff {

// Decodes `rows` rows of rowBytes bytes each from the start of rawStrip into
// stripBuf. Reading never goes past inputBytes (the strip's bytes, bounded by
// the size of rawStrip). Always 0.
uint16_t PackBitsDecodeStrip(HGLOBAL rawStrip, HGLOBAL stripBuf, uint16_t rowBytes, uint16_t rows,
                             uint32_t inputBytes);

}  // namespace pxtiff

#endif
