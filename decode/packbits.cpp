// PackBits: a control byte c followed by its data. c 0..127 copies the next
// c + 1 bytes, c 129..255 repeats the next byte 257 - c times, and c 128 does
// nothing. Each row is decoded on its own and comes out exactly its length:
// a run that would pass the row's end is cut there. The bytes of a cut
// literal that were not copied are read again as the start of the next row;
// a cut repeat run has consumed its data byte all the same.
//
// Runs are written in whole pieces of 16 bytes where the input and the
// output have room for the longest run (128 bytes) rounded up: a literal
// copies whole pieces from the input, a repeat run stores whole pieces of its
// byte (near the end of the input too, where only the output needs the
// room). What a piece writes past the run's end is written again by the runs
// after it, or zeroed when the strip's data ends first; so pieces are only
// written where the caller allows it (outLimit): the strip decoder lets them
// pass a row's end into the rows after it (never past the strip's rows), a
// row decoded straight into the host's row into the room after that row. A
// row decoded alone is written with exact moves.
//
// Input that comes in pieces (a strip read in chunks) is decoded with
// PackBitsDecodeRowPart: it stops before any run that may not lie whole in
// the bytes at hand, so that a run never straddles two chunks.
#include "decode/packbits.h"

#include <cstddef>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace pxtiff {

namespace {

constexpr uint32_t kPiece = 16;
// Room that lets any one run be written in pieces without a check: a control
// byte, 128 bytes of data, and a piece's worth of rounding.
constexpr uint32_t kRoom = 1 + 128 + kPiece;

inline void CopyPieces(uint8_t *dst, const uint8_t *src, uint32_t k) {
    if (k > 64) {
        std::memcpy(dst, src, 128);  // a long literal: one fixed move of the longest
        return;
    }
    for (uint32_t i = 0; i < k; i += kPiece) std::memcpy(dst + i, src + i, kPiece);
}

inline void FillPieces(uint8_t *dst, uint8_t value, uint32_t k) {
#if defined(__SSE2__) || defined(_M_X64)
    // The piece held in a register (one built in memory is read back for
    // every store).
    const __m128i piece = _mm_set1_epi8(static_cast<char>(value));
    for (uint32_t i = 0; i < k; i += kPiece) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), piece);
#else
    uint8_t piece[kPiece];
    std::memset(piece, value, kPiece);
    for (uint32_t i = 0; i < k; i += kPiece) std::memcpy(dst + i, piece, kPiece);
#endif
}

static_assert(kRoom == kPackBitsRunRoom, "the room a chunk keeps for one run");

// One row of rowLength bytes at `out`; bytes up to outLimit may be written
// past the run being decoded (outLimit at or before `out`: exact moves only).
// With `more`, the input goes on past inEnd: fewer than kRoom bytes left
// before a run stops the row there (2).
uint16_t DecodeRow(const uint8_t *&in, const uint8_t *inEnd, bool more, uint8_t *&out, uint32_t rowLength,
                   const uint8_t *outLimit) {
    const uint8_t *src = in;
    uint8_t *dst = out;
    uint8_t *const rowEnd = out + rowLength;
    uint16_t status = 0;
    while (dst < rowEnd) {
        const uint32_t remaining = static_cast<uint32_t>(rowEnd - dst);
        if (inEnd - src >= static_cast<ptrdiff_t>(kRoom) && outLimit - dst >= static_cast<ptrdiff_t>(kRoom)) {
            // Room for any run: no bound is checked inside it.
            const uint32_t c = *src++;
            if (c < 128) {
                const uint32_t k = c + 1;
                if (k >= remaining) {
                    // The row ends inside (or with) the literal: the rest
                    // of it starts the next row.
                    CopyPieces(dst, src, remaining);
                    src += remaining;
                    dst = rowEnd;
                    break;
                }
                CopyPieces(dst, src, k);
                src += k;
                dst += k;
            } else if (c > 128) {
                const uint32_t k = 257 - c;
                const uint8_t value = *src++;
                if (k >= remaining) {
                    FillPieces(dst, value, remaining);
                    dst = rowEnd;
                    break;
                }
                FillPieces(dst, value, k);
                dst += k;
            }
            // c == 128: no operation, only the control byte is consumed.
            continue;
        }
        if (more && inEnd - src < static_cast<ptrdiff_t>(kRoom)) {
            status = 2;
            break;
        }
        // Near the end of the input or of the room to write: exact moves.
        if (src >= inEnd) {
            status = 1;
            break;
        }
        const uint32_t c = *src++;
        if (c < 128) {
            uint32_t k = c + 1;
            if (k > remaining) k = remaining;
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
            if (k > remaining) k = remaining;
            // Near the end of the input only: the output still has room for pieces.
            if (outLimit - dst >= static_cast<ptrdiff_t>(kRoom)) FillPieces(dst, *src++, k);
            else std::memset(dst, *src++, k);
            dst += k;
        }
    }
    in = src;
    out = dst;
    return status;
}

}  // namespace

uint16_t PackBitsDecodeRow(const uint8_t *&in, const uint8_t *inEnd, uint8_t *&out, uint32_t rowLength) {
    // Exact moves only: when the input ends part-way, every byte after the
    // last one decoded is as it was.
    return DecodeRow(in, inEnd, false, out, rowLength, out);
}

uint16_t PackBitsDecodeRowPart(const uint8_t *&in, const uint8_t *inEnd, bool more, uint8_t *&out,
                               uint32_t rowLength, const uint8_t *outLimit) {
    return DecodeRow(in, inEnd, more, out, rowLength, outLimit);
}

uint16_t PackBitsDecodeStrip(HGLOBAL rawStrip, HGLOBAL stripBuf, uint16_t rowBytes, uint16_t rows,
                             uint32_t inputBytes, uint16_t *rowsDecoded) {
    if (rowsDecoded != nullptr) *rowsDecoded = 0;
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
    uint32_t whole = 0;
    for (; whole < rows; ++whole) {
        // Pieces may pass the row's end into the strip's later rows, which
        // are decoded (or zeroed) after it, never past the strip's rows.
        if (DecodeRow(in, inEnd, false, out, rowBytes, outEnd) != 0) {
            // The strip's data ended early. The rows it did not reach are
            // zeros rather than whatever an earlier strip left, so that the
            // same file gives the same rows whichever strip was decoded before.
            // (This also covers what pieces wrote past the last byte decoded.)
            std::memset(out, 0, static_cast<size_t>(outEnd - out));
            break;
        }
    }
    if (rowsDecoded != nullptr) *rowsDecoded = static_cast<uint16_t>(whole);
    GlobalUnlock(stripBuf);
    GlobalUnlock(rawStrip);
    return 0;
}

}  // namespace pxtiff
