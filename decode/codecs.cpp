// The table of library codecs and what they share: the state block and the
// memory the libraries borrow from the memory layer.
#include "decode/codecs.h"

#include <cstring>

#include "decode/deflate.h"
#include "decode/jpeg.h"
#include "decode/lzma.h"
#include "decode/decoder.h"
#include "decode/webp.h"
#include "decode/zstd.h"
#include "tiff/status.h"

namespace pxtiff {

namespace {

// In Compression order. A codec whose library was not found when the build
// was configured has no row, so its images keep the status of a compression
// without a decoder.
const CodecEntry kCodecs[] = {
#if PXTIFF_HAVE_JPEG
    {7, "JPEG", "libjpeg-turbo", JpegOpen, JpegLoad, JpegRelease},
#endif
#if PXTIFF_HAVE_DEFLATE
    {8, "Deflate", kDeflateLibrary, DeflateOpen, DeflateLoad, DeflateRelease},
#endif
#if PXTIFF_HAVE_DEFLATE
    {32946, "Deflate", kDeflateLibrary, DeflateOpen, DeflateLoad, DeflateRelease},
#endif
#if PXTIFF_HAVE_LZMA
    {34925, "LZMA", "liblzma", LzmaOpen, LzmaLoad, LzmaRelease},
#endif
#if PXTIFF_HAVE_ZSTD
    {50000, "ZSTD", "libzstd", ZstdOpen, ZstdLoad, ZstdRelease},
#endif
#if PXTIFF_HAVE_WEBP
    {50001, "WebP", "libwebp", WebpOpen, WebpLoad, WebpRelease},
#endif
    {0, nullptr, nullptr, nullptr, nullptr, nullptr},  // keeps the array non-empty
};
// The minus 1 leaves out the closing null row, so a search cannot return it for Compression 0. In
// a build with no library the count is 0 and the loops over the table do nothing.
constexpr uint32_t kCodecCount = sizeof kCodecs / sizeof kCodecs[0] - 1;

// Each block the memory layer gives a library starts with this header, so
// that the library's free call, which only passes the address back, finds the
// handle. 16 bytes keep the address as aligned as the block itself.
struct BlockHeader {
    HGLOBAL handle;
    // The size the library asked for, without the header, so that CodecFree takes off exactly what
    // CodecAlloc added to liveBytes.
    uint64_t bytes;
};
constexpr uint32_t kHeaderBytes = 16;
static_assert(sizeof(BlockHeader) <= kHeaderBytes);

}  // namespace

const CodecEntry *FindCodec(uint16_t compression) {
    for (uint32_t i = 0; i < kCodecCount; ++i)
        if (kCodecs[i].compression == compression) return &kCodecs[i];
    return nullptr;
}

const CodecEntry *BuiltCodecs(uint32_t *count) {
    *count = kCodecCount;
    return kCodecs;
}

// The product is taken in 64 bits because maxRows and rowBytes are both 32-bit values.
uint64_t CodecOutBytes(const CodecSetup &setup, uint32_t rows) {
    if (rows == 0 || rows > setup.maxRows) return 0;
    return static_cast<uint64_t>(rows) * setup.rowBytes;
}

void CodecRowsWhole(const CodecSetup &setup, uint64_t bytes, uint32_t *rowsWhole) {
    // The division drops a row begun but not finished: 2500 bytes at 1000 bytes a row count as 2
    // rows. The test on rowBytes keeps an empty setup from dividing by zero.
    if (rowsWhole != nullptr) *rowsWhole = setup.rowBytes > 0 ? static_cast<uint32_t>(bytes / setup.rowBytes) : 0;
}

uint16_t CodecLoadStart(HGLOBAL state, uint32_t rows, uint16_t corrupt, uint32_t *rowsWhole, CodecSetup *setup,
                        uint64_t *outBytes) {
    // An empty setup has rowBytes 0, so this stores 0 rows before any of the returns below.
    CodecRowsWhole(CodecSetup{}, 0, rowsWhole);
    const CodecState *record = state != nullptr ? static_cast<const CodecState *>(GlobalLock(state)) : nullptr;
    if (record == nullptr) return kNoMemory;
    *setup = record->setup;
    GlobalUnlock(state);
    *outBytes = CodecOutBytes(*setup, rows);
    // Zero bytes means that rows was 0 or above maxRows; CodecStateOpen has already refused a
    // setup whose rowBytes is 0.
    return *outBytes == 0 ? corrupt : static_cast<uint16_t>(kOk);
}

uint16_t CodecStateOpen(const CodecSetup *setup, bool keepTables, uint16_t badSetup, HGLOBAL *state, UINT flags,
                        uint32_t extraBytes) {
    *state = nullptr;
    // Even the largest field values fit in 64 bits here. A row of 10 pixels with 3 samples of 1
    // bit is 30 bits, so rowBytes must be at least (30 + 7) / 8 = 4.
    const uint64_t bits = static_cast<uint64_t>(setup->width) * setup->samples * setup->bitsPerSample;
    if (setup->samples == 0 || setup->width == 0 || setup->maxRows == 0 || setup->bitsPerSample == 0 ||
        setup->rowBytes < (bits + 7) / 8)
        return badSetup;
    if (static_cast<uint64_t>(setup->maxRows) * setup->rowBytes > kMaxBufferBytes) return kNoMemory;
    const uint32_t tablesBytes = keepTables && setup->tables != nullptr ? setup->tablesBytes : 0;
    if (tablesBytes > kMaxBufferBytes) return kNoMemory;
    // Block layout: the record, then extraBytes, then the tables. A codec that reads its tables
    // back must skip the same extraBytes.
    HGLOBAL handle = GlobalAlloc(flags, sizeof(CodecState) + static_cast<SIZE_T>(extraBytes) + tablesBytes);
    if (handle == nullptr) return kNoMemory;
    uint8_t *block = static_cast<uint8_t *>(GlobalLock(handle));
    if (block == nullptr) {
        GlobalFree(handle);
        return kNoMemory;
    }
    CodecState record;
    // Zeroing the record also makes `kept` null, which is how a codec knows that it has no library
    // object yet.
    std::memset(&record, 0, sizeof record);
    record.setup = *setup;
    // The caller's pointer is dropped because the tables may be unlocked once Open returns; the
    // copy in this block is what Load can use.
    record.setup.tables = nullptr;
    record.setup.tablesBytes = 0;
    record.tablesBytes = tablesBytes;
    std::memcpy(block, &record, sizeof record);
    // Needed because GlobalAlloc clears the block only when the flags ask for it, and the default
    // GMEM_MOVEABLE does not.
    if (extraBytes > 0) std::memset(block + sizeof record, 0, extraBytes);
    if (tablesBytes > 0) std::memcpy(block + sizeof record + extraBytes, setup->tables, tablesBytes);
    GlobalUnlock(handle);
    *state = handle;
    return kOk;
}

// Frees the block alone. A codec that set `kept` must free that object first, since its address is
// stored in this block.
void CodecStateRelease(HGLOBAL *state) {
    if (*state != nullptr) GlobalFree(*state);
    *state = nullptr;
}

void CodecMemoryInit(CodecMemory *memory, uint64_t limitBytes) {
    std::memset(memory, 0, sizeof *memory);
    memory->limitBytes = limitBytes;
}

void *CodecAlloc(CodecMemory *memory, uint64_t bytes) {
    // Written as a subtraction so that no sum can overflow; the first test keeps the difference
    // from going below zero. With a limit of 100 and 70 live, a request for 40 is refused because
    // 70 > 60.
    if (bytes > memory->limitBytes || memory->liveBytes > memory->limitBytes - bytes) {
        memory->overLimit = 1;
        return nullptr;
    }
    // Matters where SIZE_T is 32 bits: the cast below would cut the size and give a block smaller
    // than the library expects.
    if (bytes + kHeaderBytes > static_cast<SIZE_T>(-1)) {
        memory->overLimit = 1;
        return nullptr;
    }
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes + kHeaderBytes));
    if (handle == nullptr) {
        memory->noMemory = 1;
        return nullptr;
    }
    // The lock is held until CodecFree, because the library keeps a plain address and a moveable
    // block may move once unlocked.
    uint8_t *block = static_cast<uint8_t *>(GlobalLock(handle));
    if (block == nullptr) {
        GlobalFree(handle);
        memory->noMemory = 1;
        return nullptr;
    }
    const BlockHeader header = {handle, bytes};
    std::memcpy(block, &header, sizeof header);
    memory->liveBytes += bytes;
    ++memory->liveBlocks;
    return block + kHeaderBytes;
}

// The address must come from CodecAlloc with the same `memory`, or the header read and the
// counters would be wrong.
void CodecFree(CodecMemory *memory, void *address) {
    if (address == nullptr) return;
    BlockHeader header;
    // The header is copied out first because it lies inside the block about to be freed.
    std::memcpy(&header, static_cast<uint8_t *>(address) - kHeaderBytes, sizeof header);
    memory->liveBytes -= header.bytes;
    --memory->liveBlocks;
    GlobalUnlock(header.handle);
    GlobalFree(header.handle);
}

}  // namespace pxtiff
