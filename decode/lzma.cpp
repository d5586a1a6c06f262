// LZMA strips and tiles. liblzma decodes into the strip and stops when it is
// full, so output never passes the strip, and every byte it gave before
// stopping is final. Its memory (the dictionary the stream's header names,
// and the decoder's tables) comes from the memory layer through an
// lzma_allocator; the dictionary is the encoder's choice, not the image's
// (libtiff's default preset names 8 MiB even for a small strip), so the
// limit is the largest dictionary of xz's presets with the decoder's own
// tables, and a stream naming more is refused.
#include "decode/lzma.h"

#if PXTIFF_HAVE_LZMA

#include <cstring>

#include <lzma.h>

#include "tiff/status.h"

namespace pxtiff {

namespace {

constexpr uint64_t kLzmaMemoryLimit = 64u * 1024 * 1024 + 4u * 1024 * 1024;

void *LzmaAlloc(void *opaque, size_t items, size_t size) {
    return CodecAlloc(static_cast<CodecMemory *>(opaque), static_cast<uint64_t>(items) * size);
}
void LzmaFree(void *opaque, void *address) { CodecFree(static_cast<CodecMemory *>(opaque), address); }

}  // namespace

uint16_t LzmaOpen(const CodecSetup *setup, HGLOBAL *state) {
    return CodecStateOpen(setup, false, kLzmaCorrupt, state);
}

uint16_t LzmaLoad(HGLOBAL state, const uint8_t *raw, uint32_t rawBytes, uint8_t *out, uint32_t rows,
                  uint32_t *rowsWhole) {
    CodecSetup setup;
    uint64_t outBytes = 0;
    const uint16_t start = CodecLoadStart(state, rows, kLzmaCorrupt, rowsWhole, &setup, &outBytes);
    if (start != kOk) return start;

    CodecMemory memory;
    // liblzma checks its own estimate against the limit it is given; the
    // allocator's limit is a backstop a little above it.
    CodecMemoryInit(&memory, kLzmaMemoryLimit + 1024 * 1024);
    lzma_allocator allocator = {LzmaAlloc, LzmaFree, &memory};
    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = &allocator;
    lzma_ret r = lzma_stream_decoder(&stream, kLzmaMemoryLimit, 0);
    if (r != LZMA_OK) {
        lzma_end(&stream);
        std::memset(out, 0, static_cast<size_t>(outBytes));
        return r == LZMA_MEM_ERROR && memory.noMemory ? kNoMemory : kLzmaCorrupt;
    }
    stream.next_in = raw;
    stream.avail_in = rawBytes;
    stream.next_out = out;
    stream.avail_out = static_cast<size_t>(outBytes);
    uint16_t status = kOk;
    for (;;) {
        r = lzma_code(&stream, LZMA_FINISH);
        if (stream.avail_out == 0) break;  // the strip is full; the rest of the stream is not needed
        if (r == LZMA_OK) continue;
        // LZMA_STREAM_END with room left: the stream ended early;
        // LZMA_BUF_ERROR: the data ran out; the others: damaged, or over
        // the memory limit.
        status = r == LZMA_MEM_ERROR && memory.noMemory ? kNoMemory : kLzmaCorrupt;
        break;
    }
    const uint64_t produced = outBytes - stream.avail_out;
    lzma_end(&stream);
    if (produced < outBytes) std::memset(out + produced, 0, static_cast<size_t>(outBytes - produced));
    CodecRowsWhole(setup, produced, rowsWhole);
    return status;
}

void LzmaRelease(HGLOBAL *state) { CodecStateRelease(state); }

}  // namespace pxtiff

#endif
