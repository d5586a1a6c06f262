// Horizontal differencing (Predictor 2): every sample after the first pixel
// holds its difference from the same component of the pixel to its left.
// The row is undone in auxBuf, so the decoded strip keeps the differences and
// a row fetched again comes out the same.
#include "decode/predictor.h"

#include <cstring>

#include "tiff/status.h"

namespace pxtiff {

Status UndoPredictor(uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t imageWidth, const uint8_t *row,
                       uint8_t *auxBuf, uint8_t *predBuf) {
    // Only 8-bit samples are differenced here (images with other depths are
    // refused before any row is fetched); nothing is written otherwise.
    if (bitsPerSample != 8) return kCannotConvert;
    // The row's length in bytes, taken to 16 bits like the row size and the
    // two buffers, so that neither buffer is ever passed.
    const uint32_t n = (imageWidth * samplesPerPixel) & 0xFFFFu;
    const uint32_t s = samplesPerPixel;
    std::memcpy(auxBuf, row, n);
    if (s == 1) {
        uint8_t run = n > 0 ? auxBuf[0] : 0;
        for (uint32_t i = 1; i < n; ++i) {
            run = static_cast<uint8_t>(run + auxBuf[i]);
            auxBuf[i] = run;
        }
    } else if (s == 3) {
        if (n > 3) {
            uint8_t r = auxBuf[0], g = auxBuf[1], b = auxBuf[2];
            uint32_t i = 3;
            for (; i + 3 <= n; i += 3) {
                r = static_cast<uint8_t>(r + auxBuf[i]);
                g = static_cast<uint8_t>(g + auxBuf[i + 1]);
                b = static_cast<uint8_t>(b + auxBuf[i + 2]);
                auxBuf[i] = r;
                auxBuf[i + 1] = g;
                auxBuf[i + 2] = b;
            }
            // A row whose length is no multiple of 3 (cut to 16 bits) ends
            // inside a pixel.
            for (; i < n; ++i) auxBuf[i] = static_cast<uint8_t>(auxBuf[i] + auxBuf[i - 3]);
        }
    } else if (s > 0) {
        for (uint32_t i = s; i < n; ++i) auxBuf[i] = static_cast<uint8_t>(auxBuf[i] + auxBuf[i - s]);
    }
    std::memcpy(predBuf, auxBuf, n);
    return kOk;
}

uint16_t UndoPredictor16(uint16_t samplesPerPixel, uint32_t imageWidth, const uint8_t *row, uint8_t *out) {
    const uint64_t n = static_cast<uint64_t>(imageWidth) * samplesPerPixel;
    const uint32_t s = samplesPerPixel;
    if (out != row) std::memcpy(out, row, static_cast<size_t>(n * 2));
    // Each sample adds the undone sample s places before it; reading and
    // writing through memcpy keeps unaligned rows safe.
    for (uint64_t i = s; i < n; ++i) {
        uint16_t left, here;
        std::memcpy(&left, out + (i - s) * 2, 2);
        std::memcpy(&here, out + i * 2, 2);
        here = static_cast<uint16_t>(here + left);
        std::memcpy(out + i * 2, &here, 2);
    }
    return kOk;
}

void UndoPredictor16Stored(uint16_t samplesPerPixel, uint32_t imageWidth, bool bigEndian, const uint8_t *row,
                           uint8_t *out) {
    const uint64_t n = static_cast<uint64_t>(imageWidth) * samplesPerPixel;
    const uint32_t s = samplesPerPixel;
    const uint32_t hi = bigEndian ? 0 : 1, lo = 1 - hi;  // byte of the high and low half
    if (out != row) std::memcpy(out, row, static_cast<size_t>(n * 2));
    for (uint64_t i = s; i < n; ++i) {
        const uint8_t *left = out + (i - s) * 2;
        uint8_t *here = out + i * 2;
        const uint32_t sum = ((uint32_t(left[hi]) << 8) | left[lo]) + ((uint32_t(here[hi]) << 8) | here[lo]);
        here[hi] = static_cast<uint8_t>(sum >> 8);
        here[lo] = static_cast<uint8_t>(sum);
    }
}

}  // namespace pxtiff
