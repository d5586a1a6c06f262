// LZW strips (Compression 5), with and without the horizontal predictor,
// over fuzzed bytes.
//
// Input: bytes 0-1 ImageWidth, 2-3 ImageLength (little-endian); byte 4: bits
// 0-1 BitsPerSample (8, 8, 4, 1), bit 2 three samples, bit 3 FillOrder 2,
// bits 4-6 one to eight strips, bit 7 Predictor 2; byte 5: bits 0-1
// PhotometricInterpretation, bit 6 a strip of more than 65535 bytes (the data
// repeated), bit 7: SamplesPerPixel is (bits 2-5) x 4368 + 1;
// the rest is the strip data, split evenly over the strips.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_strip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6) return 0;
    static const uint16_t kBits[4] = {8, 8, 4, 1};
    pxtest::StripImage im;
    im.compression = 5;
    im.width = pxtest::Le16(data);
    im.height = pxtest::Le16(data + 2);
    im.bitsPerSample = kBits[data[4] & 3];
    im.samplesPerPixel = (data[4] & 4) ? 3 : 1;
    if (data[5] & 0x80) im.samplesPerPixel = static_cast<uint16_t>(((data[5] >> 2) & 0xF) * 4368 + 1);
    const bool longStrip = (data[5] & 0x40) != 0;
    im.fillOrder = (data[4] & 8) ? 2 : 1;
    im.predictor = (data[4] & 0x80) ? 2 : 1;
    im.photometric = data[5] & 3;
    const uint32_t strips = 1 + ((data[4] >> 4) & 7);
    pxtest::BoundImage(&im, strips);
    im.strips = pxtest::SplitStrips(data + 6, size - 6, strips);
    if (longStrip) pxtest::Lengthen(&im.strips);
    pxtest::ShowStripImage(im, longStrip);
    return 0;
}
