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

// Input bytes that let any one run be decoded with no bound checked: a
// control byte, 128 bytes of data and a piece's worth of rounding.
constexpr uint32_t kPackBitsRunRoom = 1 + 128 + 16;

// One row, or the rest of one, from input that may go on past inEnd (`more`:
// the strip has bytes not read yet). As PackBitsDecodeRow, with two more
// outcomes: 2 when fewer than kPackBitsRunRoom bytes are left before a run
// while `more` (in and out stand where that run starts; bring more input
// and call again for the rest of the row, rowLength then being what is left
// of it), and runs written in whole pieces that may pass the run's end where
// kPackBitsRunRoom bytes are left before outLimit, the end of what may be
// written from `out` (out + rowLength for a row with no room after it).
// Bytes a piece wrote past `out` are written again by the runs after it;
// when the input ends part-way (1), those after `out` are the caller's to
// clear.
uint16_t PackBitsDecodeRowPart(const uint8_t *&in, const uint8_t *inEnd, bool more, uint8_t *&out,
                               uint32_t rowLength, const uint8_t *outLimit);

// The forms of the loop that decodes runs where there is room for any run;
// all give the same rows. kExact decodes every run with exact moves; kWide
// is the loop built for the processors the library targets; kAvx2 the same
// loop with AVX2 (x86 built with GCC or Clang, on a processor that has it).
// kBest: the fastest this build and processor have, picked on first use.
enum class PackBitsPath : uint8_t { kBest, kExact, kWide, kAvx2 };

// Makes `path` the one in use, for every thread; false (and no change) when
// this build or processor lacks it. For tests and benchmarks.
bool PackBitsUsePath(PackBitsPath path);

// The form in use (never kBest).
PackBitsPath PackBitsPathInUse();

}  // namespace pxtiff

#endif
