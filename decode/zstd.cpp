// ZSTD strips and tiles. The frames are decoded in one call straight into
// the strip, so the decoder needs no window buffer of its own however large
// a window the frame header names: its memory is the decoding context alone,
// taken from the memory layer through ZSTD_customMem.
//
// Frames that would give more than the strip (a last strip written full) are
// decoded again as a stream, which stops where the strip is full with every
// byte it gave final. A stream keeps a window buffer of the size the frame
// names; a window larger than twice the strip (and 1 MiB) is refused, so
// such frames too take memory in proportion to the strip, not to the data.
#include "decode/zstd.h"

#if PXTIFF_HAVE_ZSTD

#include <cstring>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_customMem and ZSTD_createDCtx_advanced
#include <zstd.h>
#include <zstd_errors.h>

#include "tiff/status.h"

namespace pxtiff {

namespace {

// The decoding context (about 160 KiB), with room to spare; for a stream,
// the window and two blocks of 128 KiB besides.
constexpr uint64_t kZstdMemoryLimit = 1024 * 1024;
constexpr uint32_t kZstdSmallestWindowLog = 20;
constexpr uint32_t kZstdLargestWindowLog = 29;

// The window a stream may use for a strip of outBytes: the power of two at
// or above twice the strip, 1 MiB at least.
uint32_t StreamWindowLog(uint64_t outBytes) {
    uint32_t log = kZstdSmallestWindowLog;
    while (log < kZstdLargestWindowLog && (uint64_t(1) << log) < 2 * outBytes) ++log;
    return log;
}

void *ZstdAlloc(void *opaque, size_t bytes) { return CodecAlloc(static_cast<CodecMemory *>(opaque), bytes); }
void ZstdFree(void *opaque, void *address) { CodecFree(static_cast<CodecMemory *>(opaque), address); }

}  // namespace

uint16_t ZstdOpen(const CodecSetup *setup, HGLOBAL *state) {
    return CodecStateOpen(setup, false, kZstdCorrupt, state);
}

uint16_t ZstdLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                  uint32_t *rowsWhole) {
    CodecSetup setup;
    uint64_t outBytes = 0;
    const uint16_t start = CodecLoadStart(state, rows, kZstdCorrupt, rowsWhole, &setup, &outBytes);
    if (start != kOk) return start;

    CodecMemory memory;
    CodecMemoryInit(&memory, kZstdMemoryLimit);
    const ZSTD_customMem custom = {ZstdAlloc, ZstdFree, &memory};
    ZSTD_DCtx *dctx = ZSTD_createDCtx_advanced(custom);
    if (dctx == nullptr) {
        std::memset(out, 0, static_cast<size_t>(outBytes));
        return kNoMemory;
    }
    size_t r = ZSTD_decompressDCtx(dctx, out, static_cast<size_t>(outBytes), raw, rawBytes);
    bool ranOut = false;
    if (ZSTD_isError(r) && (ZSTD_getErrorCode(r) == ZSTD_error_dstSize_tooSmall ||
                            ZSTD_getErrorCode(r) == ZSTD_error_srcSize_wrong)) {
        // Longer than the strip: as a stream, up to where the strip is full.
        // Data that runs out (a strip cut short) keeps the blocks it gave.
        const uint32_t windowLog = StreamWindowLog(outBytes);
        memory.limitBytes = (uint64_t(1) << windowLog) + kZstdMemoryLimit;
        ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
        ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, static_cast<int>(windowLog));
        ZSTD_inBuffer input = {raw, rawBytes, 0};
        ZSTD_outBuffer output = {out, static_cast<size_t>(outBytes), 0};
        r = 0;
        while (output.pos < output.size) {
            const size_t inBefore = input.pos, outBefore = output.pos;
            r = ZSTD_decompressStream(dctx, &output, &input);
            if (ZSTD_isError(r)) break;
            if (input.pos == inBefore && output.pos == outBefore) {
                ranOut = true;
                break;
            }
        }
        if (!ZSTD_isError(r)) r = output.pos;
    }
    ZSTD_freeDCtx(dctx);
    if (ranOut) {
        // Every block the stream gave is final: its bytes stay, the rest are zeros.
        CodecRowsWhole(setup, r, rowsWhole);
        std::memset(out + r, 0, static_cast<size_t>(outBytes - r));
        return kZstdCorrupt;
    }
    if (ZSTD_isError(r)) {
        std::memset(out, 0, static_cast<size_t>(outBytes));
        return ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation && memory.noMemory ? kNoMemory : kZstdCorrupt;
    }
    CodecRowsWhole(setup, r < outBytes ? r : outBytes, rowsWhole);
    if (r < outBytes) {
        std::memset(out + r, 0, static_cast<size_t>(outBytes - r));
        return kZstdCorrupt;
    }
    return kOk;
}

void ZstdRelease(HGLOBAL *state) { CodecStateRelease(state); }

}  // namespace pxtiff

#endif
