// The horizontal-differencing predictor (Predictor 2) with 8-bit samples,
// and with 16-bit ones for the images the row conversion draws.
#ifndef PXTIFF_DECODE_PREDICTOR_H
#define PXTIFF_DECODE_PREDICTOR_H

#include <cstdint>

#include "tiff/status.h"

namespace pxtiff {

// row: the decoded row (read only); auxBuf: ((width x spp) mod 65536) + 12
// bytes; predBuf: rowBytes + 12 bytes, receives the undone row. Returns 0
// (1, with nothing written, for a depth it does not difference).
Status UndoPredictor(uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t imageWidth, const uint8_t *row,
                       uint8_t *auxBuf, uint8_t *predBuf);

// The same row undone straight into `out`, outBytes long: its first bytes
// (up to (width x spp) mod 65536) are the undone row, and any after them
// zeros, as a row delivered from predBuf would be. `out` may not overlap
// `row`. Returns 0 (1, with nothing written, for a depth it does not
// difference).
Status UndoPredictorInto(uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t imageWidth, const uint8_t *row,
                         uint8_t *out, uint32_t outBytes);

// 16-bit samples, undone in place on a decoded row of `samples` samples
// (`samplesPerPixel` interleaved components) held in the file's byte order
// (bigEndian for "MM"): each sample from the second pixel on adds the same
// component of the pixel to its left, modulo 65536.
void UndoPredictor16(uint8_t *row, uint32_t samples, uint16_t samplesPerPixel, bool bigEndian);

}  // namespace pxtiff

#endif
