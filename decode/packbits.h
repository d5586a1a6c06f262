// PackBits (Compression 32773): byte-oriented run-length coding.
#ifndef PXTIFF_DECODE_PACKBITS_H
#define PXTIFF_DECODE_PACKBITS_H

#include <cstdint>

#include "platform/win32_memory.h"

namespace pxtiff {

// Decodes `rows` rows of rowBytes bytes each from the start of rawStrip into
// stripBuf. Reading never goes past inputBytes (the strip's bytes, bounded by
// the size of rawStrip). Rows the data does not reach are zeros; the rows
// decoded whole are counted in rowsDecoded when given. Always 0.
uint16_t PackBitsDecodeStrip(HGLOBAL rawStrip, HGLOBAL stripBuf, uint16_t rowBytes, uint16_t rows,
                             uint32_t inputBytes, uint16_t *rowsDecoded = nullptr);

// Decodes one row of rowLength bytes: reads from `in` (never at or past
// inEnd), writes at `out`, and advances both. Returns 0 with out exactly
// rowLength bytes further on, or 1 when the input ran out first (out then
// stands after the last byte written, short of the row's end).
uint16_t PackBitsDecodeRow(const uint8_t *&in, const uint8_t *inEnd, uint8_t *&out, uint32_t rowLength);

}  // namespace pxtiff

#endif
