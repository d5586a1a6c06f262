// Fax strips over fuzzed bytes: modified Huffman (Compression 2), T.4 one-
// and two-dimensional (3, with or without T4Options) and T.6 (4).
//
// Input: bytes 0-1 ImageWidth, 2-3 ImageLength (little-endian); byte 4: bits
// 0-1 Compression (2, 3, 3, 4), bit 2 T4Options present, bit 3 FillOrder 2,
// bits 4-6 one to eight strips, bit 7 Predictor 2; byte 5: T4Options; byte
// 6: bits 0-1 BitsPerSample (1, 1, 1, 8), bit 2 SamplesPerPixel 0 (a row
// of no bytes), bit 3 PhotometricInterpretation 0 instead of 1, bit 4 a
// strip of more than 65535 bytes (the data repeated); the rest is the strip
// data, split evenly over the strips.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_strip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 7) return 0;
    static const uint16_t kCompression[4] = {2, 3, 3, 4};
    static const uint16_t kBits[4] = {1, 1, 1, 8};
    pxtest::StripImage im;
    im.width = pxtest::Le16(data);
    im.height = pxtest::Le16(data + 2);
    im.compression = kCompression[data[4] & 3];
    im.t4Present = (data[4] & 4) != 0;
    im.fillOrder = (data[4] & 8) ? 2 : 1;
    im.predictor = (data[4] & 0x80) ? 2 : 1;
    im.t4Options = data[5];
    im.bitsPerSample = kBits[data[6] & 3];
    im.samplesPerPixel = (data[6] & 4) ? 0 : 1;
    im.photometric = (data[6] & 8) ? 0 : 1;
    const uint32_t strips = 1 + ((data[4] >> 4) & 7);
    pxtest::BoundImage(&im, strips);
    im.strips = pxtest::SplitStrips(data + 7, size - 7, strips);
    const bool longStrip = (data[6] & 0x10) != 0;
    if (longStrip) pxtest::Lengthen(&im.strips);
    pxtest::ShowStripImage(im, longStrip);
    return 0;
}
