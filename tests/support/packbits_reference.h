// The PackBits decoder of earlier builds, kept as the reference that the
// strip and row decoders must match byte for byte. Only for tests.
#ifndef PXTIFF_TESTS_SUPPORT_PACKBITS_REFERENCE_H
#define PXTIFF_TESTS_SUPPORT_PACKBITS_REFERENCE_H

#include <cstdint>
#include <cstring>

#include "platform/win32_memory.h"

namespace pxtest {
namespace packbits_reference {

inline uint16_t DecodeRow(const uint8_t *&in, const uint8_t *inEnd, uint8_t *&out, uint32_t rowLength) {
    const uint8_t *src = in;
    uint8_t *dst = out;
    // The uncut sum of the run lengths. 32 bits with rows of at most 65535
    // bytes and runs of at most 128: it can neither wrap nor turn negative.
    uint32_t produced = 0;
    uint16_t status = 0;
    while (produced < rowLength) {
        if (src >= inEnd) {
            status = 1;
            break;
        }
        const uint32_t c = *src++;
        if (c < 128) {
            uint32_t k = c + 1;
            produced += k;
            if (produced > rowLength) k -= produced - rowLength;
            const uint32_t available = static_cast<uint32_t>(inEnd - src);
            if (k > available) {
                // The strip ends inside the literal: keep what is there.
                std::memcpy(dst, src, available);
                dst += available;
                src += available;
                status = 1;
                break;
            }
            std::memcpy(dst, src, k);
            dst += k;
            src += k;
        } else if (c > 128) {
            if (src >= inEnd) {
                status = 1;
                break;
            }
            uint32_t k = 257 - c;
            produced += k;
            if (produced > rowLength) k -= produced - rowLength;
            std::memset(dst, *src++, k);
            dst += k;
        }
        // c == 128: no operation, only the control byte is consumed.
    }
    in = src;
    out = dst;
    return status;
}

inline uint16_t DecodeStrip(HGLOBAL rawStrip, HGLOBAL stripBuf, uint16_t rowBytes, uint16_t rows,
                            uint32_t inputBytes) {
    if (rows == 0) return 0;
    const uint8_t *raw = static_cast<const uint8_t *>(GlobalLock(rawStrip));
    if (raw == nullptr) return 0;
    uint8_t *strip = static_cast<uint8_t *>(GlobalLock(stripBuf));
    if (strip == nullptr) {
        GlobalUnlock(rawStrip);
        return 0;
    }
    const uint8_t *in = raw;
    const uint8_t *const inEnd = raw + inputBytes;
    uint8_t *out = strip;
    uint8_t *const outEnd = strip + static_cast<uint32_t>(rows) * rowBytes;
    for (uint32_t r = 0; r < rows; ++r) {
        if (DecodeRow(in, inEnd, out, rowBytes) != 0) {
            // The strip's data ended early. The rows it did not reach are
            // zeros rather than whatever an earlier strip left, so that the
            // same file gives the same rows whichever strip was decoded before.
            std::memset(out, 0, static_cast<size_t>(outEnd - out));
            break;
        }
    }
    GlobalUnlock(stripBuf);
    GlobalUnlock(rawStrip);
    return 0;
}

}  // namespace packbits_reference
}  // namespace pxtest

#endif
