// The LZW decoder of earlier builds, kept as the reference that the strip
// decoder must match byte for byte: it unpacks a strip into an array of
// codes first (swapping the strip's byte pairs in place, as it read 16-bit
// words), then expands the array. Only for tests.
#ifndef PXTIFF_TESTS_SUPPORT_LZW_REFERENCE_H
#define PXTIFF_TESTS_SUPPORT_LZW_REFERENCE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "tiff/file_access.h"

namespace pxtest {
namespace lzw_reference {

using pxtiff::LoadU16;
using pxtiff::SwapShorts;

constexpr uint16_t kClear = 256;
constexpr uint16_t kEndOfInformation = 257;
constexpr uint16_t kFirstFree = 258;
constexpr uint32_t kTableEntries = 4096;

struct LzwEntry {
    uint32_t offset;
    uint32_t length;
};

// Pass 1: the n bytes at `raw` into at most `capacity` codes. The bytes are
// swapped pairwise in place first, so that each 16-bit word (read low byte
// first) has the earlier byte of the stream as its high byte; codes are then
// taken most significant bit first across the words. The end of the strip's
// bytes, or a full code array, ends the stream as EndOfInformation would.
// Returns 2001 when the code width would have to grow past 12 bits.
inline uint16_t LzwUnpackCodes(uint8_t *raw, uint32_t n, uint16_t *codes, uint32_t capacity, uint32_t *codeCount) {
    // With an odd count the byte after the strip (in rawStrip's slack)
    // completes the last pair; its bits are never taken as a code.
    const uint32_t swapped = n + (n & 1u);
    SwapShorts(raw, raw, swapped);

    uint64_t bitsLeft = static_cast<uint64_t>(n) * 8;
    const uint8_t *word = raw;
    uint32_t window = 0;     // the bits read ahead, in its low `windowBits` bits
    uint32_t windowBits = 0;
    uint32_t width = 9;
    uint32_t counter = kFirstFree;  // counts the codes since the last Clear, from 258
    uint32_t limit = 512;           // the width grows when counter reaches it
    uint32_t count = 0;
    uint16_t status = 0;
    for (;;) {
        // A run of codes of the current width: until the width grows, the
        // code array is full or the strip's bits end, or a control code.
        uint64_t run = limit - counter;
        if (run > capacity - count) run = capacity - count;
        if (run > bitsLeft / width) run = bitsLeft / width;
        if (run == 0) break;  // a full array or the strip's end: the stream ends here
        const uint32_t mask = (1u << width) - 1;
        uint16_t *out = codes + count;
        uint32_t code = 0;
        uint32_t k = 0;
        while (k < run) {
            if (windowBits < width) {
                // At most 11 bits are left over, so 16 more always fit.
                window = (window << 16) | LoadU16(word);
                word += 2;
                windowBits += 16;
            }
            windowBits -= width;
            code = (window >> windowBits) & mask;
            out[k++] = static_cast<uint16_t>(code);
            if (code - kClear < 2u) break;  // Clear or EndOfInformation
        }
        count += k;
        bitsLeft -= static_cast<uint64_t>(k) * width;
        if (code == kClear) {
            width = 9;
            counter = kFirstFree;
            limit = 512;
            continue;
        }
        if (code == kEndOfInformation) break;
        counter += k;
        if (counter == limit) {
            ++width;
            if (width <= 12) {
                limit *= 2;
            } else {
                status = 2001;  // a 13-bit code would follow
                break;
            }
        }
    }
    *codeCount = count;
    return status;
}

// Copies a string that lies wholly before the destination: `length` bytes.
// Short strings, the common case, go in at most two word moves that cover the
// string exactly, so no byte past it is touched.
inline void CopyString(uint8_t *dst, const uint8_t *src, uint32_t length) {
    if (length >= 16) {
        std::memcpy(dst, src, length);
    } else if (length >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + length - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + length - 8, &tail, 8);
    } else if (length >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + length - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + length - 4, &tail, 4);
    } else {
        for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
    }
}

// Pass 2: the codes into at most outSize bytes at `out`; returns the bytes written. A stream that does
// not start with Clear writes nothing; a code past the next free entry, a
// first code after Clear that names no single byte, or a string that would
// pass outSize (its head is written) ends the expansion. Only entries written
// in the current table cycle are ever read.
inline uint32_t LzwExpandCodes(const uint16_t *codes, uint32_t count, LzwEntry *table, uint8_t *out, uint32_t outSize) {
    if (count == 0 || codes[0] != kClear) return 0;
    const uint16_t *code = codes;
    const uint16_t *const codesEnd = codes + count;
    uint8_t *dst = out;                  // the next byte to write
    uint8_t *const outEnd = out + outSize;
    uint32_t nextCode = kFirstFree;
    uint32_t oldPos = 0;                 // where the string of the code before starts
    uint32_t oldLength = 0;              // and its length
    while (code < codesEnd) {
        uint32_t c = *code++;
        if (c < 256) {
            // A single byte; after a Clear it makes no entry.
            if (dst == outEnd) return outSize;
            if (nextCode != 0) {
                if (nextCode >= kTableEntries) return static_cast<uint32_t>(dst - out);
                table[nextCode++] = LzwEntry{oldPos, oldLength + 1};
            } else {
                nextCode = kFirstFree;
            }
            oldPos = static_cast<uint32_t>(dst - out);
            oldLength = 1;
            *dst++ = static_cast<uint8_t>(c);
            continue;
        }
        if (c == kClear) {
            // nextCode 0 marks the first code of a cycle, which must name a
            // single byte: 258 and up name no string of the new cycle (an
            // entry left from an earlier one, or one never written).
            nextCode = 0;
            continue;
        }
        if (c == kEndOfInformation || nextCode == 0 || c > nextCode || nextCode >= kTableEntries)
            return static_cast<uint32_t>(dst - out);
        // The new entry: the string of the code before and the first byte of
        // this one, which follows it in the output. When c is that very entry
        // (c == nextCode), its first byte is the previous string's first.
        const bool isNew = c == nextCode;
        table[nextCode++] = LzwEntry{oldPos, oldLength + 1};
        const LzwEntry entry = table[c];
        const uint8_t *src = out + entry.offset;
        const uint32_t room = static_cast<uint32_t>(outEnd - dst);
        if (entry.length > room) {
            // Only the part before outSize is written, and the strip ends.
            // It lies before the destination even for a new entry, whose
            // string reaches the destination only with its last byte.
            CopyString(dst, src, room);
            return outSize;
        }
        if (isNew) {
            // The string ends with the byte at the destination: all but that
            // byte lie before it, and the last one repeats the first.
            CopyString(dst, src, entry.length - 1);
            dst[entry.length - 1] = *src;
        } else {
            CopyString(dst, src, entry.length);
        }
        oldPos = static_cast<uint32_t>(dst - out);
        oldLength = entry.length;
        dst += entry.length;
    }
    return static_cast<uint32_t>(dst - out);
}

// What the earlier LzwDecodeStrip did with rawStrip (rawSize bytes, the strip
// at its start), the stripBuf (outBytes bytes) and a decoder made for strips
// of S bytes; `produced` is the bytes it wrote from the start.
inline uint16_t Decode(uint8_t *raw, uint32_t rawSize, uint32_t n, uint32_t S, uint8_t *out, uint32_t outBytes,
                       uint32_t outSize, uint32_t *produced) {
    *produced = 0;
    const uint32_t rawLimit = rawSize > 0 ? rawSize - 1 : 0;
    if (n > rawLimit) n = rawLimit;
    if (outSize > outBytes) outSize = outBytes;
    std::vector<uint16_t> codes(static_cast<size_t>(S) + 1);
    std::vector<LzwEntry> table(kTableEntries);
    uint32_t count = 0;
    const uint16_t status = LzwUnpackCodes(raw, n, codes.data(), S + 1, &count);
    if (status == 0) *produced = LzwExpandCodes(codes.data(), count, table.data(), out, outSize);
    return status;
}

// The old style (a strip that starts with 00 and an odd byte): the n bytes
// at `raw` into codes, least significant bit first, each width growing one
// code later than TIFF's, with no bound on the count of codes. The same
// expansion follows.
inline uint16_t LzwUnpackOldStyle(const uint8_t *raw, uint32_t n, std::vector<uint16_t> &codes) {
    codes.clear();
    const uint64_t totalBits = static_cast<uint64_t>(n) * 8;
    uint64_t bitPos = 0;
    uint32_t width = 9, counter = kFirstFree, limit = 513;
    while (bitPos + width <= totalBits) {
        uint32_t code = 0;
        for (uint32_t i = 0; i < width; ++i, ++bitPos)
            code |= static_cast<uint32_t>((raw[bitPos >> 3] >> (bitPos & 7)) & 1u) << i;
        codes.push_back(static_cast<uint16_t>(code));
        if (code == kClear) {
            width = 9, counter = kFirstFree, limit = 513;
            continue;
        }
        if (code == kEndOfInformation) break;
        if (++counter == limit) {
            if (++width > 12) return 2001;  // a 13-bit code would follow
            limit = (limit - 1) * 2 + 1;
        }
    }
    return 0;
}

inline uint16_t DecodeOldStyle(const uint8_t *raw, uint32_t rawSize, uint32_t n, uint8_t *out, uint32_t outBytes,
                               uint32_t outSize, uint32_t *produced) {
    *produced = 0;
    const uint32_t rawLimit = rawSize > 0 ? rawSize - 1 : 0;
    if (n > rawLimit) n = rawLimit;
    if (outSize > outBytes) outSize = outBytes;
    std::vector<uint16_t> codes;
    std::vector<LzwEntry> table(kTableEntries);
    const uint16_t status = LzwUnpackOldStyle(raw, n, codes);
    if (status == 0 && !codes.empty())
        *produced = LzwExpandCodes(codes.data(), static_cast<uint32_t>(codes.size()), table.data(), out, outSize);
    return status;
}

}  // namespace lzw_reference
}  // namespace pxtest

#endif
