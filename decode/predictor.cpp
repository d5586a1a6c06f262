// Horizontal differencing (Predictor 2): every sample after the first pixel
// holds its difference from the same component of the pixel to its left.
// The row is undone out of the decoded strip (into auxBuf, or straight into
// the row handed to the host), so the decoded strip keeps the differences and
// a row fetched again comes out the same.
#include "decode/predictor.h"

#include <cstring>

#include "tiff/status.h"

namespace pxtiff {

namespace {

// The first n bytes of a row of 8-bit samples, s to a pixel, undone from
// `src` into `dst` (which may not overlap it).
void UndoRow8(uint32_t s, uint32_t n, const uint8_t *src, uint8_t *dst) {
    if (n == 0) return;
    const uint32_t first = s != 0 && s < n ? s : n;
    for (uint32_t i = 0; i < first; ++i) dst[i] = src[i];
    if (s == 1) {
        uint8_t run = dst[0];
        for (uint32_t i = 1; i < n; ++i) {
            run = static_cast<uint8_t>(run + src[i]);
            dst[i] = run;
        }
    } else if (s == 3) {
        uint8_t r = dst[0], g = first > 1 ? dst[1] : 0, b = first > 2 ? dst[2] : 0;
        uint32_t i = 3;
        for (; i + 3 <= n; i += 3) {
            r = static_cast<uint8_t>(r + src[i]);
            g = static_cast<uint8_t>(g + src[i + 1]);
            b = static_cast<uint8_t>(b + src[i + 2]);
            dst[i] = r;
            dst[i + 1] = g;
            dst[i + 2] = b;
        }
        // A row whose length is no multiple of 3 (cut to 16 bits) ends
        // inside a pixel.
        for (; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + dst[i - 3]);
    } else if (s > 0) {
        for (uint32_t i = s; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] + dst[i - s]);
    }
}

}  // namespace

Status UndoPredictor(uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t imageWidth, const uint8_t *row,
                       uint8_t *auxBuf, uint8_t *predBuf) {
    // Only 8-bit samples are differenced here (images with other depths are
    // refused before any row is fetched); nothing is written otherwise.
    if (bitsPerSample != 8) return kCannotConvert;
    // The row's length in bytes, taken to 16 bits like the row size and the
    // two buffers, so that neither buffer is ever passed.
    const uint32_t n = (imageWidth * samplesPerPixel) & 0xFFFFu;
    UndoRow8(samplesPerPixel, n, row, auxBuf);
    std::memcpy(predBuf, auxBuf, n);
    return kOk;
}

Status UndoPredictorInto(uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t imageWidth, const uint8_t *row,
                         uint8_t *out, uint32_t outBytes) {
    if (bitsPerSample != 8) return kCannotConvert;
    const uint32_t n = (imageWidth * samplesPerPixel) & 0xFFFFu;
    const uint32_t undone = n < outBytes ? n : outBytes;
    // Undoing runs left to right, so the first bytes need only the first bytes.
    UndoRow8(samplesPerPixel, undone, row, out);
    if (undone < outBytes) std::memset(out + undone, 0, outBytes - undone);
    return kOk;
}

void UndoPredictor16(uint8_t *row, uint32_t samples, uint16_t samplesPerPixel, bool bigEndian) {
    const uint32_t s = samplesPerPixel;
    if (s == 0) return;
    auto load = [&](uint32_t i) -> uint32_t {
        const uint8_t *p = row + 2ull * i;
        return bigEndian ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
    };
    for (uint32_t i = s; i < samples; ++i) {
        const uint32_t v = (load(i) + load(i - s)) & 0xFFFFu;
        uint8_t *p = row + 2ull * i;
        p[bigEndian ? 0 : 1] = static_cast<uint8_t>(v >> 8);
        p[bigEndian ? 1 : 0] = static_cast<uint8_t>(v);
    }
}

}  // namespace pxtiff
