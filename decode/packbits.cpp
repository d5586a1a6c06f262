// PackBits: a control byte c followed by its data. c 0..127 copies the next
// c + 1 bytes, c 129..255 repeats the next byte 257 - c times, and c 128 does
// nothing. Each row is decoded on its own and comes out exactly its length:
// a run that would pass the row's end is cut there. The bytes of a cut
// literal that were not copied are read again as the start of the next row;
// a cut repeat run has consumed its data byte all the same.
//
// Where the input and the output have room for the longest run (128 bytes)
// and a little more, runs are written in whole moves of 32 bytes (128 for a
// run longer than that) with no bound checked inside a run. What a move
// writes past its run's end is written again by the runs after it, or
// zeroed when the strip's data ends first; so this is done only where the
// caller allows writes past the row (outLimit): the strip decoder lets them
// pass a row's end into the rows after it (never past the strip's rows), a
// row decoded straight into the host's row into the room after that row. A
// row decoded alone is written with exact moves.
//
// The time goes into the chain from one control byte to the next: where a
// run starts depends on the byte before it. Long rows (photographs: short
// runs of both kinds in no order a processor could foresee) are decoded
// four runs to a bound check, each run without a branch on its kind: the
// 32 bytes after the control byte or its data byte 32 times, picked by a
// mask, and the length and the next control byte picked with conditional
// moves. The longest literal alone takes a branch (the bulk of a noisy
// picture's data), which the processor then foresees, so the next run need
// not wait for the control byte. Short rows and the ends of rows (drawings
// and text, whose runs follow a pattern the processor learns) branch on the
// kind, which is then cheaper; the rest of a row is checked once where the
// input holds twice what the row still needs (a run takes at most two
// bytes of input for each byte it gives, no-operation bytes aside).
//
// That code comes in two builds: one for the processors the library is
// built for (SSE2 on x86) and, on x86 with GCC or Clang, one with AVX2 (one
// register for 32 bytes), taken when the processor has it. Near the ends
// of the input or of the room, runs are decoded one at a time with exact
// moves.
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
#define PXTIFF_PACKBITS_CMOV 1
#endif
#endif

namespace pxtiff {

namespace {

constexpr uint32_t kPiece = 16;
// Room that lets any one run be written in pieces without a check: a control
// byte, 128 bytes of data (the most a run reads after its control byte, and
// writes), and a piece's worth to spare.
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

// Copies exactly k bytes (a literal near the end of the input, where
// pieces may not read ahead): moves of 16, 8, 4 or 1 bytes, the last of
// them overlapping the one before, rather than a call for a few bytes.
inline void CopyExact(uint8_t *dst, const uint8_t *src, uint32_t k) {
    if (k >= 16) {
        for (uint32_t i = 0; i + 16 < k; i += 16) std::memcpy(dst + i, src + i, 16);
        std::memcpy(dst + k - 16, src + k - 16, 16);
    } else if (k >= 8) {
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + k - 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + k - 8, &b, 8);
    } else if (k >= 4) {
        uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + k - 4, 4);
        std::memcpy(dst, &a, 4);
        std::memcpy(dst + k - 4, &b, 4);
    } else {
        for (uint32_t i = 0; i < k; ++i) dst[i] = src[i];
    }
}

// The position of a row being decoded.
struct RowAt {
    const uint8_t *src;
    uint8_t *dst;
};

#if defined(PXTIFF_PACKBITS_WIDE)
// 16 bytes as one value (the compiler's vector type: one SSE2 register,
// plain words where there is none), and 32 for AVX2.
typedef uint8_t Wide16 __attribute__((vector_size(16)));
typedef uint8_t Wide32 __attribute__((vector_size(32)));
constexpr uint32_t kWide = 32;

template <typename Wide>
PXTIFF_ALWAYS_INLINE void CopyLongest(const uint8_t *from, uint8_t *dst) {
    Wide piece;
    for (uint32_t i = 0; i < 128; i += sizeof(Wide)) {
        std::memcpy(&piece, from + i, sizeof(Wide));
        std::memcpy(dst + i, &piece, sizeof(Wide));
    }
}

// One run at src (not the no-operation byte) with room for the longest at
// both sides: writes kWide bytes (128 for a run longer than that) at dst,
// gives the run's length and moves src past the run.
template <typename Wide>
PXTIFF_ALWAYS_INLINE uint32_t OneRun(const uint8_t *&src, uint8_t *dst) {
    typedef int8_t Signed __attribute__((vector_size(sizeof(Wide))));
    constexpr uint32_t kLanes = sizeof(Wide);
    const uint8_t *const run = src;
    const uint32_t c = run[0];
    // The length, and the next control byte's place (which the next run
    // waits for), each picked from two without a branch: the kind of run
    // is a guess the processor would often get wrong.
    uint32_t k = 257 - c;
    const uint8_t *next = run + 2;
#if defined(PXTIFF_PACKBITS_CMOV)
    // Compilers turn a choice between two values into a branch here.
    __asm__("cmpl $128, %k[c]\n\tcmovb %k[literalLength], %k[k]\n\tcmovb %[literalNext], %[next]"
            : [k] "+r"(k), [next] "+r"(next)
            : [c] "r"(c), [literalLength] "r"(c + 1), [literalNext] "r"(run + c + 2)
            : "cc");
#else
    const uint32_t literalMask = (c >> 7) - 1;  // all ones for a literal
    k = ((c + 1) & literalMask) | (k & ~literalMask);
    next += c & literalMask;
#endif
    src = next;
    // A repeat picks its data byte over the bytes after the control byte:
    // the control byte's sign in every lane makes the mask.
    const Wide pick = reinterpret_cast<Wide>((Signed{} + static_cast<int8_t>(c)) < 0);
    const Wide value = (Wide{} + run[1]) & pick;
    const Wide keep = ~pick;
    Wide piece;
    for (uint32_t i = 0; i < kWide; i += kLanes) {
        std::memcpy(&piece, run + 1 + i, kLanes);
        piece = (piece & keep) | value;
        std::memcpy(dst + i, &piece, kLanes);
    }
    if (k > kWide) {
        for (uint32_t i = kWide; i < 128; i += kLanes) {
            std::memcpy(&piece, run + 1 + i, kLanes);
            piece = (piece & keep) | value;
            std::memcpy(dst + i, &piece, kLanes);
        }
    }
    return k;
}

// As OneRun, with a branch on the kind of run, and moves of whole vectors
// up to the run's length.
template <typename Wide>
PXTIFF_ALWAYS_INLINE uint32_t OneRunBranching(const uint8_t *&src, uint8_t *dst) {
    constexpr uint32_t kLanes = sizeof(Wide);
    const uint32_t c = src[0];
    Wide piece;
    if (c < 128) {
        const uint32_t k = c + 1;
        for (uint32_t i = 0; i < k; i += kLanes) {
            std::memcpy(&piece, src + 1 + i, kLanes);
            std::memcpy(dst + i, &piece, kLanes);
        }
        src += k + 1;
        return k;
    }
    const uint32_t k = 257 - c;
    piece = Wide{} + src[1];
    for (uint32_t i = 0; i < k; i += kLanes) std::memcpy(dst + i, &piece, kLanes);
    src += 2;
    return k;
}

// Runs while the input has kRoom bytes and the output kRoom bytes of room
// (to outLimit), and the row has not ended. True when it ended (dst then
// stands at rowEnd). Inlined into each build of the loop; Wide is a vector
// of 16 or 32 bytes.
template <typename Wide>
PXTIFF_ALWAYS_INLINE bool WideRuns(RowAt &at, const uint8_t *inEnd, const uint8_t *outLimit, uint8_t *rowEnd) {
    const uint8_t *src = at.src;
    uint8_t *dst = at.dst;
    bool ended = false;
    for (;;) {
        // Where four runs of the longest fit in the input, the room and the
        // row, they go with no check between them.
        if (inEnd - src >= static_cast<ptrdiff_t>(4 * 129) && outLimit - dst >= static_cast<ptrdiff_t>(4 * 128) &&
            rowEnd - dst > static_cast<ptrdiff_t>(4 * 128)) {
            for (int i = 0; i < 4; ++i) {
                if (*src == 127) {
                    // The longest literal, which fills most of a noisy
                    // picture's data: a branch the processor gets right
                    // there lets the next run start before this control
                    // byte is read.
                    CopyLongest<Wide>(src + 1, dst);
                    src += 129;
                    dst += 128;
                    continue;
                }
                if (*src == 128) {
                    ++src;  // no operation
                    continue;
                }
                dst += OneRun<Wide>(src, dst);
            }
            continue;
        }
        // The rest of the row with one check: runs start before the row's
        // end and write at most 128 bytes, and each takes at most two bytes
        // of input for a byte it gives (a literal of one), so 128 bytes of
        // room past the row and input of twice what is left of it, plus
        // the room for one run, cover them all; only no-operation bytes
        // (input for nothing) are checked on their own.
        if (outLimit - rowEnd >= 128 && inEnd - src >= 2 * (rowEnd - dst) + static_cast<ptrdiff_t>(kRoom)) {
            for (;;) {
                if (*src == 128) {
                    ++src;
                    if (inEnd - src < 2 * (rowEnd - dst) + static_cast<ptrdiff_t>(kRoom)) break;
                    continue;
                }
                const uint8_t *const run = src;
                const uint32_t k = OneRunBranching<Wide>(src, dst);
                const uint32_t remaining = static_cast<uint32_t>(rowEnd - dst);
                if (k >= remaining) {
                    src = run + (run[0] < 128 ? remaining + 1 : 2);
                    at.src = src;
                    at.dst = rowEnd;
                    return true;
                }
                dst += k;
            }
            continue;
        }
        if (inEnd - src < static_cast<ptrdiff_t>(kRoom) || outLimit - dst < static_cast<ptrdiff_t>(kRoom)) break;
        if (*src == 128) {
            ++src;
            continue;
        }
        const uint8_t *const run = src;
        const uint32_t k = OneRunBranching<Wide>(src, dst);
        const uint32_t remaining = static_cast<uint32_t>(rowEnd - dst);
        if (k >= remaining) {
            // The row ends inside (or with) the run: the rest of a literal
            // starts the next row; a repeat has used its byte.
            src = run + (run[0] < 128 ? remaining + 1 : 2);
            dst = rowEnd;
            ended = true;
            break;
        }
        dst += k;
    }
    at.src = src;
    at.dst = dst;
    return ended;
}

bool WideRunsPlain(RowAt &at, const uint8_t *inEnd, const uint8_t *outLimit, uint8_t *rowEnd) {
    return WideRuns<Wide16>(at, inEnd, outLimit, rowEnd);
}

#if defined(PXTIFF_PACKBITS_AVX2)
__attribute__((target("avx2"))) bool WideRunsAvx2(RowAt &at, const uint8_t *inEnd, const uint8_t *outLimit,
                                                   uint8_t *rowEnd) {
    return WideRuns<Wide32>(at, inEnd, outLimit, rowEnd);
}
#endif
#endif

using RunsLoop = bool (*)(RowAt &, const uint8_t *, const uint8_t *, uint8_t *);

// The loop in use: kBest until the first row picks one (every thread picks
// the same, so a race between two first rows is harmless).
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
    const uint8_t *src = in;
    uint8_t *dst = out;
    uint8_t *const rowEnd = out + rowLength;
    uint16_t status = 0;
    const RunsLoop wide = outLimit - out >= static_cast<ptrdiff_t>(kRoom) ? LoopFor(Resolve()) : nullptr;
    while (dst < rowEnd) {
        if (wide != nullptr && inEnd - src >= static_cast<ptrdiff_t>(kRoom) &&
            outLimit - dst >= static_cast<ptrdiff_t>(kRoom)) {
            // (Held in memory for the call only: the moves here keep src
            // and dst in registers.)
            RowAt at{src, dst};
            const bool ended = wide(at, inEnd, outLimit, rowEnd);
            src = at.src;
            dst = at.dst;
            if (ended) break;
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
        const uint32_t remaining = static_cast<uint32_t>(rowEnd - dst);
        const uint32_t c = *src++;
        if (c < 128) {
            uint32_t k = c + 1;
            if (k > remaining) k = remaining;
            const uint32_t available = static_cast<uint32_t>(inEnd - src);
            if (k > available) {
                // The strip ends inside the literal: keep what is there.
                CopyExact(dst, src, available);
                dst += available;
                src += available;
                status = 1;
                break;
            }
            CopyExact(dst, src, k);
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
    in = src;
    out = dst;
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
