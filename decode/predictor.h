// The horizontal-differencing predictor (Predictor 2) with 8-bit and 16-bit
// samples.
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

// Predictor 2 with 16-bit samples: the differences are taken on the sample
// values, so `row` must already hold the samples in the machine's order
// (swapped from the file's order first). Undoes imageWidth x samplesPerPixel
// samples of `row` into `out`, in the machine's order, sums modulo 65536;
// row and out may be the same buffer, and neither needs to be aligned.
// Returns 0.
uint16_t UndoPredictor16(uint16_t samplesPerPixel, uint32_t imageWidth, const uint8_t *row, uint8_t *out);

// The same for a row whose 16-bit samples are in the file's order ("MM" when
// bigEndian): each sample is read as a value, the sums are taken on the
// values, and `out` gets them in the file's order again, so the rows go on
// in the form the file stores. Gives what swapping to the machine's order,
// UndoPredictor16 and swapping back give, on any machine.
void UndoPredictor16Stored(uint16_t samplesPerPixel, uint32_t imageWidth, bool bigEndian, const uint8_t *row,
                           uint8_t *out);

}  // namespace pxtiff

#endif
