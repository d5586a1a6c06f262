// Small encoders for making compressed strips byte by byte in tests: PackBits
// and TIFF LZW (codes packed most significant bit first, the code width
// growing one code early).
#ifndef PXTIFF_TESTS_SUPPORT_CODERS_H
#define PXTIFF_TESTS_SUPPORT_CODERS_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace pxtest {

constexpr uint16_t kLzwClear = 256;
constexpr uint16_t kLzwEnd = 257;

// Greedy PackBits, each row of rowBytes bytes on its own (as TIFF writers do).
inline std::vector<uint8_t> PackBitsEncode(const std::vector<uint8_t> &data, size_t rowBytes) {
    std::vector<uint8_t> out;
    for (size_t row = 0; row < data.size(); row += rowBytes) {
        const size_t end = row + rowBytes < data.size() ? row + rowBytes : data.size();
        size_t i = row;
        while (i < end) {
            size_t run = 1;
            while (i + run < end && run < 128 && data[i + run] == data[i]) ++run;
            if (run >= 2) {
                out.push_back(static_cast<uint8_t>(257 - run));
                out.push_back(data[i]);
                i += run;
                continue;
            }
            size_t lit = 1;
            while (i + lit < end && lit < 128 && !(i + lit + 1 < end && data[i + lit] == data[i + lit + 1])) ++lit;
            out.push_back(static_cast<uint8_t>(lit - 1));
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                       data.begin() + static_cast<std::ptrdiff_t>(i + lit));
            i += lit;
        }
    }
    return out;
}

// Packs LZW codes with the widths a TIFF decoder expects: 9 bits after a
// Clear, one more each time the count of codes since the Clear reaches
// 512 - 258, 1024 - 258 and 2048 - 258.
inline std::vector<uint8_t> LzwPack(const std::vector<uint16_t> &codes) {
    std::vector<uint8_t> out;
    uint32_t acc = 0, bits = 0, width = 9, counter = 258, limit = 512;
    for (uint16_t code : codes) {
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
        acc &= (1u << bits) - 1;
        if (code == kLzwClear) {
            width = 9, counter = 258, limit = 512;
        } else if (++counter == limit) {
            ++width;
            limit *= 2;
        }
    }
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return out;
}

// Packs LZW codes as the old-style coders of early TIFF writers did: least
// significant bit first, and each width one code later than TIFF's (9 bits
// after a Clear, one more when the count of codes since the Clear reaches
// 513 - 258, 1025 - 258 and 2049 - 258). Such a strip starts with 00 and a
// byte whose low bit is set (the Clear code), which is how readers tell it.
inline std::vector<uint8_t> LzwPackOldStyle(const std::vector<uint16_t> &codes) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    uint32_t bits = 0, width = 9, counter = 258, growAt = 513;
    for (uint16_t code : codes) {
        acc |= static_cast<uint64_t>(code) << bits;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
        if (code == kLzwClear) {
            width = 9, counter = 258, growAt = 513;
        } else if (++counter == growAt && width < 12) {
            ++width;
            growAt = (growAt - 1) * 2 + 1;
        }
    }
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
    return out;
}

// LZW codes for `data`: Clear first, a Clear again after `clearAfter` codes
// (at most 3837, where the 12-bit table is full), EndOfInformation last.
inline std::vector<uint16_t> LzwCodes(const std::vector<uint8_t> &data, uint32_t clearAfter = 3837) {
    std::vector<uint16_t> codes = {kLzwClear};
    if (data.empty()) {
        codes.push_back(kLzwEnd);
        return codes;
    }
    std::unordered_map<uint32_t, uint16_t> table;
    uint16_t next = 258;
    uint32_t sinceClear = 0;
    uint16_t w = data[0];
    for (size_t i = 1; i < data.size(); ++i) {
        const uint32_t key = (static_cast<uint32_t>(w) << 8) | data[i];
        auto found = table.find(key);
        if (found != table.end()) {
            w = found->second;
            continue;
        }
        codes.push_back(w);
        if (++sinceClear == clearAfter) {
            codes.push_back(kLzwClear);
            table.clear();
            next = 258;
            sinceClear = 0;
        } else {
            table[key] = next++;
        }
        w = data[i];
    }
    codes.push_back(w);
    codes.push_back(kLzwEnd);
    return codes;
}

inline std::vector<uint8_t> LzwEncode(const std::vector<uint8_t> &data, uint32_t clearAfter = 3837) {
    return LzwPack(LzwCodes(data, clearAfter));
}

}  // namespace pxtest

#endif
