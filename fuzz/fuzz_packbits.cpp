// PackBits strips (Compression 32773) over fuzzed bytes, with 1, 4, 6 or 8
// bits per sample; the control bytes are those of ShowSampleStrips.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_strip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint16_t kBits[4] = {1, 4, 6, 8};
    pxtest::ShowSampleStrips(data, size, 32773, kBits, false);
    return 0;
}
