// PackBits: a control byte c followed by its data. c 0..127 copies the next
// c + 1 bytes, c 129..255 repeats the next byte 257 - c times, and c 128 does
// nothing. Each row is decoded on its own and comes out exactly its length:
// a run that would pass the row's end is cut there. The bytes of a cut
// literal that were not copied are read again as the start of the next row;
// a cut repeat run has consumed its data byte all the same.
//
// Where the input and the output have room for the longest run (128 bytes)
// and a little more, runs are decoded with few branches, since short runs of
// both kinds mix in most pictures and a branch on the kind would often be
// guessed wrong: every run loads the 32 bytes after its control byte and
// stores, at its output, either those bytes (a literal) or its data byte 32
// times (a repeat), picked by a mask; the control byte then gives how far
// each side moves on. Only a run longer than 32 bytes takes a branch, and
// stores 96 more bytes the same way. What a run writes past its own end is
// written again by the runs after it, or zeroed when the strip's data ends
// first; so this is done only where the caller allows writes past the row
// (outLimit): the strip decoder lets them pass a row's end into the rows
// after it (never past the strip's rows), a row decoded straight into the
// host's row into the room after that row. A row decoded alone is written
// with exact moves.
//
// That loop comes in two builds of the same code: one for the processors
// the library is built for (SSE2 on x86), and, on x86 with GCC or Clang, one
// with AVX2, taken when the processor has it (32 bytes a move rather than
// 16). Near the ends of the input or of the room, runs are decoded one at a
// time with exact moves.
//
// Input that comes in pieces (a strip read in chunks) is decoded with
// PackBitsDecodeRowPart: it stops before any run that may not lie whole in
// the bytes at hand, so that a run never straddles two chunks.
#include "decode/packbits.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#define PXTIFF_PACKBITS_WIDE 1
#define PXTIFF_ALWAYS_INLINE inline __attribute__((always_inline))
#if defined(__x86_64__) || defined(__i386__)
#define PXTIFF_PACKBITS_AVX2 1
#endif
#endif

namespace pxtiff {

namespace {

constexpr uint32_t kPiece = 16;
// Room that lets any one run be written in pieces without a check: a control
// byte, 128 bytes of data, and a piece's worth of rounding.
constexpr uint32_t kRoom = 1 + 128 + kPiece;

static_assert(kRoom == kPackBitsRunRoom, "the room a chunk keeps for one run");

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

// The position of a row being decoded.
struct RowAt {
    const uint8_t *src;
    uint8_t *dst;
};

#if defined(PXTIFF_PACKBITS_WIDE)
// 32 bytes as one value (the compiler's vector type: one register with AVX2,
// two with SSE2, plain words elsewhere).
typedef uint8_t Wide __attribute__((vector_size(32)));
constexpr uint32_t kWide = 32;

// Runs while the input has kRoom bytes and the output kRoom bytes of room
// (to outLimit), and the row has not ended. True when it ended (dst then
// stands at rowEnd). Inlined into each build of the loop.
PXTIFF_ALWAYS_INLINE bool WideRuns(RowAt &at, const uint8_t *inEnd, const uint8_t *outLimit, uint8_t *rowEnd) {
    const uint8_t *src = at.src;
    uint8_t *dst = at.dst;
    bool ended = false;
    while (inEnd - src >= static_cast<ptrdiff_t>(kRoom) && outLimit - dst >= static_cast<ptrdiff_t>(kRoom)) {
        const uint32_t c = src[0];
        const bool literal = c < 128;
        // A repeat picks its byte over the literal bytes (c == 128 writes
        // what it likes: nothing of it counts).
        const uint8_t repeat = c > 128 ? 0xFF : 0;
        const Wide pick = Wide{} + repeat;
        const Wide value = (Wide{} + src[1]) & pick;
        const Wide keep = ~pick;
        Wide piece;
        std::memcpy(&piece, src + 1, kWide);
        piece = (piece & keep) | value;
        std::memcpy(dst, &piece, kWide);
        const uint32_t k = literal ? c + 1 : (c == 128 ? 0 : 257 - c);
        const uint32_t step = literal ? c + 2 : (c == 128 ? 1 : 2);
        if (k > kWide) {
            for (uint32_t i = kWide; i < 128; i += kWide) {
                std::memcpy(&piece, src + 1 + i, kWide);
                piece = (piece & keep) | value;
                std::memcpy(dst + i, &piece, kWide);
            }
        }
        const uint32_t remaining = static_cast<uint32_t>(rowEnd - dst);
        if (k >= remaining) {
            // The row ends inside (or with) the run: the rest of a literal
            // starts the next row; a repeat has used its byte.
            src += literal ? remaining + 1 : 2;
            dst = rowEnd;
            ended = true;
            break;
        }
        src += step;
        dst += k;
    }
    at.src = src;
    at.dst = dst;
    return ended;
}

bool WideRunsPlain(RowAt &at, const uint8_t *inEnd, const uint8_t *outLimit, uint8_t *rowEnd) {
    return WideRuns(at, inEnd, outLimit, rowEnd);
}

#if defined(PXTIFF_PACKBITS_AVX2)
__attribute__((target("avx2"))) bool WideRunsAvx2(RowAt &at, const uint8_t *inEnd, const uint8_t *outLimit,
                                                   uint8_t *rowEnd) {
    return WideRuns(at, inEnd, outLimit, rowEnd);
}
#endif
#endif

using RunsLoop = bool (*)(RowAt &, const uint8_t *, const uint8_t *, uint8_t *);

// The loop in use: kPackBitsBest until the first row picks one.
std::atomic<uint8_t> gPath{static_cast<uint8_t>(PackBitsPath::kBest)};

bool Supported(PackBitsPath path) {
    switch (path) {
        case PackBitsPath::kBest:
        case PackBitsPath::kExact:
            return true;
        case PackBitsPath::kWide:
#if defined(PXTIFF_PACKBITS_WIDE)
            return true;
#else
            return false;
#endif
        case PackBitsPath::kAvx2:
#if defined(PXTIFF_PACKBITS_AVX2)
            return __builtin_cpu_supports("avx2") != 0;
#else
            return false;
#endif
    }
    return false;
}

PackBitsPath Resolve() {
    uint8_t path = gPath.load(std::memory_order_relaxed);
    if (path == static_cast<uint8_t>(PackBitsPath::kBest)) {
        const PackBitsPath best = Supported(PackBitsPath::kAvx2)   ? PackBitsPath::kAvx2
                                  : Supported(PackBitsPath::kWide) ? PackBitsPath::kWide
                                                                   : PackBitsPath::kExact;
        path = static_cast<uint8_t>(best);
        gPath.store(path, std::memory_order_relaxed);
    }
    return static_cast<PackBitsPath>(path);
}

RunsLoop LoopFor(PackBitsPath path) {
    switch (path) {
#if defined(PXTIFF_PACKBITS_AVX2)
        case PackBitsPath::kAvx2:
            return WideRunsAvx2;
#endif
#if defined(PXTIFF_PACKBITS_WIDE)
        case PackBitsPath::kWide:
            return WideRunsPlain;
#endif
        default:
            return nullptr;
    }
}

// One row of rowLength bytes at `out`; bytes up to outLimit may be written
// past the run being decoded (outLimit at or before `out`: exact moves only).
// With `more`, the input goes on past inEnd: fewer than kRoom bytes left
// before a run stops the row there (2).
uint16_t DecodeRow(const uint8_t *&in, const uint8_t *inEnd, bool more, uint8_t *&out, uint32_t rowLength,
                   const uint8_t *outLimit) {
    RowAt at{in, out};
    uint8_t *const rowEnd = out + rowLength;
    uint16_t status = 0;
    const RunsLoop wide = outLimit - out >= static_cast<ptrdiff_t>(kRoom) ? LoopFor(Resolve()) : nullptr;
    while (at.dst < rowEnd) {
        if (wide != nullptr && inEnd - at.src >= static_cast<ptrdiff_t>(kRoom) &&
            outLimit - at.dst >= static_cast<ptrdiff_t>(kRoom)) {
            if (wide(at, inEnd, outLimit, rowEnd)) break;
            continue;
        }
        const uint8_t *&src = at.src;
        uint8_t *&dst = at.dst;
        if (more && inEnd - src < static_cast<ptrdiff_t>(kRoom)) {
            status = 2;
            break;
        }
        // Near the end of the input or of the room to write: exact moves.
        if (src >= inEnd) {
            status = 1;
            break;
        }
        const uint32_t remaining = static_cast<uint32_t>(rowEnd - dst);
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
        // c == 128: no operation, only the control byte is consumed.
    }
    in = at.src;
    out = at.dst;
    return status;
}

}  // namespace

bool PackBitsUsePath(PackBitsPath path) {
    if (!Supported(path)) return false;
    gPath.store(static_cast<uint8_t>(path), std::memory_order_relaxed);
    return true;
}

PackBitsPath PackBitsPathInUse() { return Resolve(); }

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
