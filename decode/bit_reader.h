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

#include <bit>
#include <cstdint>
#include <cstring>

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

// Eight bytes as a big-endian number (one load where the compiler allows).
inline uint64_t LoadBigEndian64(const uint8_t *p) {
#if defined(__GNUC__)
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
#else
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
#endif
}

// Stores v as eight bytes, most significant first.
inline void StoreBigEndian64(uint8_t *p, uint64_t v) {
#if defined(__GNUC__)
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
#else
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
#endif
}

// The row decoders' view of a BitReader while they decode one row: up to 64
// bits of the data held in a register, first bit at bit 63, filled eight bytes
// at a time (byte by byte near the end of the data). Bits past the end of the
// data come in as 0, as they read through BitReader, and are counted in
// `pad`, so that a code using them is refused: a code of n bits lies wholly
// in the data when Fits(n). The window never holds fewer bits than a decoder
// asked for with Fill. Kept in locals by the decoders, so that the compiler
// keeps it in registers.
struct BitWindow {
    const uint8_t *data;
    uint32_t size;
    uint32_t next;   // the next byte to load (past `size`: 0 bits)
    uint32_t have;   // bits held, data and 0 bits past its end
    uint32_t pad;    // of them, the 0 bits past the end (always the last ones)
    uint64_t bits;   // the bits held, first at bit 63; below them: bits not yet counted

    explicit BitWindow(const BitReader &r) : data(r.data), size(r.size), next(r.byte), have(0), pad(0), bits(0) {
        Load();
        Drop(r.bit);
    }

    // Makes the window hold at least 56 bits.
    void Load() {
        if (size >= 8 && next <= size - 8) {
            const uint64_t v = LoadBigEndian64(data + next);
            bits |= v >> have;
            const uint32_t bytes = (63 - have) >> 3;
            next += bytes;
            have += bytes * 8;
            return;
        }
        while (have <= 56) {
            if (next < size) {
                bits |= uint64_t{data[next]} << (56 - have);
            } else {
                pad += 8;
            }
            ++next;
            have += 8;
        }
    }
    // At least 16 bits held, enough for any code of the decoders.
    void Fill() {
        if (have < 16) Load();
    }
    // The next n (1 to 16) bits.
    uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(bits >> (64 - n)); }
    bool Fits(uint32_t n) const { return n + pad <= have; }
    void Drop(uint32_t n) {
        bits <<= n;
        have -= n;
        if (pad > have) pad = have;
    }
    // Consumes n bits that Fits(n) said lie in the data.
    void Take(uint32_t n) {
        bits <<= n;
        have -= n;
    }
    // Moves the reader to the first bit not consumed.
    void StoreTo(BitReader *r) const {
        const uint64_t at = uint64_t{next} * 8 - have;
        r->byte = static_cast<uint32_t>(at / 8);
        r->bit = static_cast<uint16_t>(at % 8);
    }
};

}  // namespace pxtiff

#endif
