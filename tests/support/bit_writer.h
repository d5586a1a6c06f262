// Writes fax test data bit by bit, first bit as a byte's most significant bit:
// Bits("0011 0101") appends the bits named (spaces are ignored).
#ifndef PXTIFF_TESTS_SUPPORT_BIT_WRITER_H
#define PXTIFF_TESTS_SUPPORT_BIT_WRITER_H

#include <cstdint>
#include <vector>

namespace pxtest {

class BitWriter {
public:
    BitWriter &Bits(const char *text) {
        for (const char *c = text; *c; ++c) {
            if (*c == '0' || *c == '1') Bit(*c == '1');
        }
        return *this;
    }
    BitWriter &Bit(bool one) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (one) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80u >> (count_ % 8)));
        ++count_;
        return *this;
    }
    BitWriter &Zeros(uint32_t n) {
        while (n--) Bit(false);
        return *this;
    }
    // 0 bits up to the next byte boundary.
    BitWriter &Align() {
        while (count_ % 8) Bit(false);
        return *this;
    }
    BitWriter &Eol() { return Bits("000000000001"); }
    // Whole bytes (after aligning).
    BitWriter &Bytes(const std::vector<uint8_t> &more) {
        Align();
        for (uint8_t b : more) {
            bytes_.push_back(b);
            count_ += 8;
        }
        return *this;
    }
    uint32_t bitCount() const { return count_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t count_ = 0;
};

}  // namespace pxtest

#endif
