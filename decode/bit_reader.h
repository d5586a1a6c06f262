// The data position of the fax row decoders: a byte of the compressed data and
// a bit within it (0 is the byte's most significant bit), over a block of data
// whose end the reader knows. It never reads a byte at or past that end: bits
// there read as 0, and a decoder asks HasBits before it takes a code, so a row
// whose codes run past the end fails instead of reading on.
//
// Peek13 gives the 13 bits that follow the position (the code window: the
// longest run code is 13 bits), Skip consumes the bits of the code found. The
// window is never ahead of the position, so the bits it holds beyond the last
// code of a row are given back simply by not consuming them.
#ifndef PXTIFF_DECODE_BIT_READER_H
#define PXTIFF_DECODE_BIT_READER_H

#include <cstdint>

namespace pxtiff {

struct BitReader {
    const uint8_t *data = nullptr;  // first byte of the data
    uint32_t size = 0;              // bytes of data that may be read
    uint32_t byte = 0;              // current byte, counted from data
    uint16_t bit = 0;               // bit within it, 0 to 7
    // Work left for the strip (codes read, bytes searched), shared by every
    // copy of the reader; null for no limit.
    uint64_t *budget = nullptr;

    BitReader() = default;
    BitReader(const uint8_t *d, uint32_t n, uint32_t startByte = 0, uint16_t startBit = 0)
        : data(d), size(n), byte(startByte), bit(startBit) {}

    uint8_t ByteAt(uint32_t i) const { return i < size ? data[i] : 0; }

    // Bits of data left from the position; 0 once the position is at or past the end.
    uint64_t BitsLeft() const {
        const uint64_t end = uint64_t{size} * 8;
        const uint64_t here = uint64_t{byte} * 8 + bit;
        return here < end ? end - here : 0;
    }
    bool HasBits(uint32_t n) const { return BitsLeft() >= n; }
    bool AtEnd() const { return BitsLeft() == 0; }

    // The next 13 bits, the first of them as bit 12.
    uint32_t Peek13() const {
        uint32_t w;
        if (size >= 3 && byte <= size - 3) {
            w = (uint32_t{data[byte]} << 16) | (uint32_t{data[byte + 1]} << 8) | data[byte + 2];
        } else {
            w = (uint32_t{ByteAt(byte)} << 16) | (uint32_t{ByteAt(byte + 1)} << 8) | ByteAt(byte + 2);
        }
        return (w >> (11 - bit)) & 0x1FFFu;
    }
    // The bit at the position, 0 or 1.
    uint32_t PeekBit() const { return (ByteAt(byte) >> (7 - bit)) & 1u; }

    // Takes n units of work from the budget; false when it is used up.
    bool Spend(uint64_t n = 1) const {
        if (budget == nullptr) return true;
        if (*budget < n) {
            *budget = 0;
            return false;
        }
        *budget -= n;
        return true;
    }

    void Skip(uint32_t n) {
        const uint32_t total = bit + n;
        byte += total / 8;
        bit = static_cast<uint16_t>(total % 8);
    }
    // Steps to the next byte boundary (nothing when already on one).
    void AlignToByte() {
        if (bit != 0) {
            ++byte;
            bit = 0;
        }
    }
};

}  // namespace pxtiff

#endif
