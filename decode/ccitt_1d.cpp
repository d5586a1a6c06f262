#include "decode/ccitt_1d.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "decode/ccitt_tables.h"
#include "tiff/status.h"

namespace pxtiff {

namespace {

// Sets pixels from..to-1 (from < to) to black (1), most significant bit
// first, touching only the bytes those pixels lie in.
inline void FillBlack(uint8_t *row, uint32_t from, uint32_t to) {
    uint8_t *p = row + (from >> 3);
    uint8_t *const q = row + ((to - 1) >> 3);
    const uint8_t head = static_cast<uint8_t>(0xFFu >> (from & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFF00u >> (((to - 1) & 7) + 1));
    if (p == q) {
        *p = static_cast<uint8_t>(*p | (head & tail));
        return;
    }
    *p = static_cast<uint8_t>(*p | head);
    ++p;
    if (q - p > 8) {
        std::memset(p, 0xFF, static_cast<size_t>(q - p));
    } else {
        while (p < q) *p++ = 0xFF;
    }
    *q = static_cast<uint8_t>(*q | tail);
}

// Every pixel of a word (first pixel at bit 63) made the XOR of itself and
// all the pixels before it in the word.
inline uint64_t RunningXor(uint64_t v) {
    v ^= v >> 1;
    v ^= v >> 2;
    v ^= v >> 4;
    v ^= v >> 8;
    v ^= v >> 16;
    v ^= v >> 32;
    return v;
}

}  // namespace

void CcittWriteBlack(uint8_t *row, uint32_t at, uint32_t run) {
    if (run != 0) FillBlack(row, at, at + run);
}

void CcittSpreadFlips(uint8_t *row, uint32_t first, uint32_t last, bool endsBlack, uint32_t end) {
    // A pixel is black when an odd number of changes lie at or before it: a
    // running XOR of the flips along the row, 64 pixels at a time with no
    // branch on the data. A row that ends black ends at pixel end - 1, so
    // the bits from end on are cleared again. Nothing is stored past the byte
    // of pixel end - 1, and nothing before the word of the first change or
    // (when the row ends white) past the byte of the last one.
    const uint32_t bytes = endsBlack ? (end + 7) / 8 : last / 8 + 1;
    uint32_t at = first / 64 * 8;
    uint64_t carry = 0;  // all 1 when the pixel before the word is black
    for (; at + 8 <= bytes; at += 8) {
        const uint64_t v = RunningXor(LoadBigEndian64(row + at)) ^ carry;
        carry = 0 - (v & 1);
        StoreBigEndian64(row + at, v);
    }
    if (at < bytes) {
        uint64_t v = 0;
        for (uint32_t i = 0; at + i < bytes; ++i) v |= uint64_t{row[at + i]} << (56 - 8 * i);
        v = RunningXor(v) ^ carry;
        for (uint32_t i = 0; at + i < bytes; ++i) row[at + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    }
    if (endsBlack) row[bytes - 1] = static_cast<uint8_t>(row[bytes - 1] & (0xFF00u >> (((end - 1) & 7) + 1)));
}

uint32_t CcittListChanges(const uint8_t *row, uint16_t width, uint16_t *changes) {
    changes[0] = 0;
    uint32_t n = 1;
    uint32_t previous = 0;  // the pixel before the word (white before pixel 0)
    for (uint32_t x = 0; x < width; x += 64) {
        const uint32_t bytes = (width - x + 7) / 8 < 8 ? (width - x + 7) / 8 : 8;
        uint64_t v = 0;
        if (bytes == 8) {
            v = LoadBigEndian64(row + x / 8);
        } else {
            for (uint32_t i = 0; i < bytes; ++i) v |= uint64_t{row[x / 8 + i]} << (56 - 8 * i);
        }
        // Bit 63 - i set where pixel x + i differs from the pixel before it.
        uint64_t changed = v ^ ((v >> 1) | (uint64_t{previous} << 63));
        if (width - x < 64) changed &= ~(~uint64_t{0} >> (width - x));
        previous = static_cast<uint32_t>(v & 1);
        while (changed != 0) {
            const uint32_t i = static_cast<uint32_t>(std::countl_zero(changed));
            changes[n++] = static_cast<uint16_t>(x + i);
            changed &= ~(uint64_t{1} << (63 - i));
        }
    }
    for (uint32_t i = 0; i < kCcittChangeEnds; ++i) changes[n + i] = width;
    return n - 1;
}

namespace {

template <bool kRecord, typename Budget>
Status DecodeRow(BitReader *reader, Budget budget, uint8_t *row, uint16_t width, uint16_t *changes,
                 uint32_t *changeCount) {
    const uint64_t budgetBefore = reader->budget != nullptr ? *reader->budget : 0;
    BitWindow w(*reader);
    Status status = kOk;
    uint32_t pixels = 0;
    uint32_t n = 1;  // the next entry of the change list
    // White and black runs alternate, white first; a run of 0 switches the
    // colour without a pixel, so a change is where a run follows one of the
    // other colour.
    bool lastBlack = false;
    while (pixels < width) {
        if constexpr (Budget::kCounted) {
            // A white and a black run of short terminating codes at once,
            // when the row goes on after the white run and the black run
            // ends in it (else the runs are read one by one below).
            w.Fill();
            const uint32_t pair = kCcittWhiteBlackPairs[w.Peek(kCcittPairBits)];
            const uint32_t white = pair & 63, blackRun = (pair >> 6) & 63, length = pair >> 12;
            if (pair != 0 && pixels + white < width && pixels + white + blackRun <= width && w.Fits(length)) {
                budget.Take();
                budget.Take();
                w.Take(length);
                if (kRecord && white != 0 && lastBlack) {
                    changes[n++] = static_cast<uint16_t>(pixels);
                    lastBlack = false;
                }
                pixels += white;
                if (blackRun != 0) {
                    if (kRecord && !lastBlack) {
                        changes[n++] = static_cast<uint16_t>(pixels);
                        lastBlack = true;
                    }
                    FillBlack(row, pixels, pixels + blackRun);
                }
                pixels += blackRun;
                continue;
            }
        }
        uint16_t run = 0;
        if (!CcittReadRun(kCcittWhiteRuns, w, budget, run)) {
            status = kNoCcittCode;
            break;
        }
        if (pixels + run > width) {
            status = kCcittRunsPastWidth;
            break;
        }
        if (kRecord && run != 0 && lastBlack) {
            changes[n++] = static_cast<uint16_t>(pixels);
            lastBlack = false;
        }
        pixels += run;
        if (pixels >= width) break;
        run = 0;
        if (!CcittReadRun(kCcittBlackRuns, w, budget, run)) {
            status = kNoCcittCode;
            break;
        }
        if (pixels + run > width) {
            status = kCcittRunsPastWidth;
            break;
        }
        if (run != 0) {
            if (kRecord && !lastBlack) {
                changes[n++] = static_cast<uint16_t>(pixels);
                lastBlack = true;
            }
            FillBlack(row, pixels, pixels + run);
        }
        pixels += run;
    }
    if (reader->budget != nullptr) *reader->budget = budget.Left(budgetBefore);
    if (status != kOk) return status;
    w.StoreTo(reader);
    if (kRecord) {
        changes[0] = 0;
        for (uint32_t i = 0; i < kCcittChangeEnds; ++i) changes[n + i] = width;
        *changeCount = n - 1;
    }
    return kOk;
}

}  // namespace

Status CcittDecodeRow1D(BitReader *reader, uint8_t *row, uint16_t width, uint16_t *changes,
                          uint32_t *changeCount) {
    const bool record = changes != nullptr && changeCount != nullptr;
    if (reader->budget == nullptr || CcittBudgetCovers(*reader->budget, *reader)) {
        if (record) return DecodeRow<true>(reader, CcittCountedBudget{}, row, width, changes, changeCount);
        return DecodeRow<false>(reader, CcittCountedBudget{}, row, width, nullptr, nullptr);
    }
    const CcittCheckedBudget budget{*reader->budget};
    if (record) return DecodeRow<true>(reader, budget, row, width, changes, changeCount);
    return DecodeRow<false>(reader, budget, row, width, nullptr, nullptr);
}

}  // namespace pxtiff
