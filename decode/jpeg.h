// JPEG (Compression 7): each strip or tile is a JPEG stream, possibly
// abbreviated, its quantisation and Huffman tables then coming from
// JPEGTables (tag 347), shared by all strips or tiles of the image.
// Decoded with libjpeg-turbo.
//
// What Load delivers, rows of `samples` 8-bit samples per pixel:
//   - PhotometricInterpretation 6 (YCbCr) with 3 components: RGB, converted
//     and upsampled (any subsampling) by the library;
//   - everything else as the JPEG components are stored, with no colour
//     conversion: grey, RGB, a plane of a separate-planes image, and CMYK
//     (PhotometricInterpretation 5) as the four inks the file holds,
//     0 meaning no ink. An Adobe marker's inverted CMYK is not undone
//     (libtiff hands such samples over as they are too), so the row
//     conversion sees one CMYK form only.
#ifndef PXTIFF_DECODE_JPEG_H
#define PXTIFF_DECODE_JPEG_H

#include <cstdint>

#include "decode/codecs.h"

namespace pxtiff {

#if PXTIFF_HAVE_JPEG
// setup->tables / tablesBytes: the JPEGTables, copied into the state.
// Statuses: 0, 1001, 3002 when bitsPerSample is not 8 or the sizes do not
// hold together.
uint16_t JpegOpen(const CodecSetup *setup, HGLOBAL *state);
// 0; 3002 when the data is damaged, ends before the rows are decoded (rows
// decoded so far kept, the rest zeros), has other dimensions than the strip
// or tile can hold (wider, or taller than maxRows: out all zeros, nothing
// decoded), other components than `samples`, or a precision other than 8;
// 1001 when the library's memory runs out. A stream narrower than the strip
// fills the left part of each row (the rest zeros) and is not an error.
// *rowsWhole: the rows decoded whole. Where the data ran out, the rows from
// the block row (iMCU row) being decoded then on are zeros (all of them for
// a progressive stream), not the samples the library makes up.
uint16_t JpegLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                  uint32_t *rowsWhole);
void JpegRelease(HGLOBAL *state);
#endif

}  // namespace pxtiff

#endif
