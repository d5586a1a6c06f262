// ZSTD strips and tiles. The frames are decoded in one call straight into
// the strip, so the decoder needs no window buffer of its own however large
// a window the frame header names: its memory is the decoding context alone,
// taken from the memory layer through ZSTD_customMem. Output can never pass
// the strip: frames that would give more are refused rather than cut,
// since libzstd does not say which of their bytes are final.
#include "decode/zstd.h"

#if PXTIFF_HAVE_ZSTD

#include <cstring>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_customMem and ZSTD_createDCtx_advanced
#include <zstd.h>
#include <zstd_errors.h>

#include "tiff/status.h"

namespace pxtiff {

namespace {

// The decoding context (about 160 KiB), with room to spare.
constexpr uint64_t kZstdMemoryLimit = 1024 * 1024;

void *ZstdAlloc(void *opaque, size_t bytes) { return CodecAlloc(static_cast<CodecMemory *>(opaque), bytes); }
void ZstdFree(void *opaque, void *address) { CodecFree(static_cast<CodecMemory *>(opaque), address); }

}  // namespace

uint16_t ZstdOpen(const CodecSetup *setup, HGLOBAL *state) {
    return CodecStateOpen(setup, false, kZstdCorrupt, state);
}

uint16_t ZstdLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows) {
    const CodecState *record = state != nullptr ? static_cast<const CodecState *>(GlobalLock(state)) : nullptr;
    if (record == nullptr) return kNoMemory;
    const uint64_t outBytes = CodecOutBytes(record->setup, rows);
    GlobalUnlock(state);
    if (outBytes == 0) return kZstdCorrupt;

    CodecMemory memory;
    CodecMemoryInit(&memory, kZstdMemoryLimit);
    const ZSTD_customMem custom = {ZstdAlloc, ZstdFree, &memory};
    ZSTD_DCtx *dctx = ZSTD_createDCtx_advanced(custom);
    if (dctx == nullptr) {
        std::memset(out, 0, static_cast<size_t>(outBytes));
        return kNoMemory;
    }
    const size_t r = ZSTD_decompressDCtx(dctx, out, static_cast<size_t>(outBytes), raw, rawBytes);
    ZSTD_freeDCtx(dctx);
    if (ZSTD_isError(r)) {
        std::memset(out, 0, static_cast<size_t>(outBytes));
        return ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation && memory.noMemory ? kNoMemory : kZstdCorrupt;
    }
    if (r < outBytes) {
        std::memset(out + r, 0, static_cast<size_t>(outBytes - r));
        return kZstdCorrupt;
    }
    return kOk;
}

void ZstdRelease(HGLOBAL *state) { CodecStateRelease(state); }

}  // namespace pxtiff

#endif
