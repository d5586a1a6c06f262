#include "decode/ccitt_1d.h"

#include <cstring>

#include "decode/ccitt_tables.h"
#include "tiff/status.h"

namespace pxtiff {

void CcittWriteBlack(uint8_t *row, uint32_t at, uint32_t run) {
    if (run == 0) return;
    uint8_t *p = row + at / 8;
    const uint32_t bit = at % 8;
    // The part of the run inside the first byte, then whole bytes, then the
    // head of the last byte.
    const uint32_t first = run < 8 - bit ? run : 8 - bit;
    *p = static_cast<uint8_t>(*p | (kCcittMask8[first] << (8 - bit - first)));
    run -= first;
    if (run == 0) return;
    ++p;
    std::memset(p, 0xFF, run / 8);
    p += run / 8;
    const uint32_t rest = run % 8;
    if (rest) *p = static_cast<uint8_t>(*p | (kCcittMask8[rest] << (8 - rest)));
}

Status CcittDecodeRow1D(const CcittCodes &codes, BitReader *reader, uint8_t *row, uint16_t width) {
    BitReader r = *reader;
    uint32_t pixels = 0;
    bool black = false;
    // Make-up codes add up here until the terminating code of the run. The
    // total is a 16-bit number, as the run lengths of the format are.
    uint16_t run = 0;
    while (pixels < width) {
        const CcittRunCode code = CcittReadRunCode(codes, black, r, run);
        if (code == CcittRunCode::kNone) return kNoCcittCode;
        if (code == CcittRunCode::kMakeUp) continue;
        if (pixels + run > width) return kCcittRunsPastWidth;
        if (black) CcittWriteBlack(row, pixels, run);
        pixels += run;
        black = !black;
        run = 0;
    }
    *reader = r;
    return kOk;
}

}  // namespace pxtiff
