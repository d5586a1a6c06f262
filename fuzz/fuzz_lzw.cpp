// LZW strips (Compression 5), with and without the horizontal predictor,
// over fuzzed bytes, with 8, 4 or 1 bits per sample; the control bytes are
// those of ShowSampleStrips, with Predictor in bit 7 of byte 4.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_strip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint16_t kBits[4] = {8, 8, 4, 1};
    pxtest::ShowSampleStrips(data, size, 5, kBits, true);
    return 0;
}
