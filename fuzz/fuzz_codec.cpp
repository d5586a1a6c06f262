// One library codec (PXFUZZ_COMPRESSION chooses which; each is its own
// target) over fuzzed strip bytes, called directly: Open, one Load, Release.
// The codecs are not yet reached through a stream.
//
// Input: width - 1, maxRows - 1, rows - 1 (modulo maxRows), a flags byte
// (bits 0-1: samples 1, 3, 4 or 2; bit 2: PhotometricInterpretation YCbCr
// for 3 samples), the JPEGTables' length (16 bits, little-endian; JPEG only),
// the tables, then the strip's bytes.
//
// A status other than 0, 1001 and the codec's own, a block or lock left
// behind, or a byte written outside the rows (AddressSanitizer) aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decode/codecs.h"
#include "platform/memory_testing.h"
#include "tiff/status.h"

namespace {

uint16_t CorruptStatus(uint16_t compression) {
    switch (compression) {
    case 7: return pxtiff::kJpegCorrupt;
    case 8:
    case 32946: return pxtiff::kDeflateCorrupt;
    case 34925: return pxtiff::kLzmaCorrupt;
    case 50000: return pxtiff::kZstdCorrupt;
    case 50001: return pxtiff::kWebpCorrupt;
    default: return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint16_t compression = PXFUZZ_COMPRESSION;
    const pxtiff::CodecEntry *codec = pxtiff::FindCodec(compression);
    if (codec == nullptr || size < 6) return 0;
    static const uint16_t kSamples[4] = {1, 3, 4, 2};
    pxtiff::CodecSetup setup = {};
    setup.compression = compression;
    setup.bitsPerSample = 8;
    setup.width = 1u + data[0];
    setup.maxRows = 1u + data[1];
    const uint32_t rows = 1u + data[2] % setup.maxRows;
    setup.samples = kSamples[data[3] & 3];
    if (compression == 50001 && setup.samples < 3) setup.samples = 3;
    setup.photometric = setup.samples == 3 ? ((data[3] & 4) ? 6 : 2) : setup.samples == 4 ? 5 : 1;
    setup.rowBytes = setup.width * setup.samples;
    size_t at = 4;
    if (compression == 7) {
        size_t tables = data[4] | (size_t(data[5]) << 8);
        at = 6;
        if (tables > size - at) tables = size - at;
        if (tables > 0) {
            setup.tables = data + at;
            setup.tablesBytes = uint32_t(tables);
        }
        at += tables;
    }
    // The strip's bytes in a block of their own, so that a read past them is seen.
    std::vector<uint8_t> raw(data + at, data + size);
    const int64_t live = pxmem::LiveBlocks();
    HGLOBAL state = nullptr;
    uint16_t status = codec->open(&setup, &state);
    if (status == 0) {
        std::vector<uint8_t> out(size_t(rows) * setup.rowBytes);
        uint32_t whole = 0;
        status = codec->load(state, raw.empty() ? nullptr : raw.data(), uint32_t(raw.size()), out.data(), rows, &whole);
        if (whole > rows || (status == 0 && whole != rows)) abort();
        uint32_t sum = 0;
        for (uint8_t b : out) sum += b;  // every byte was written
        (void)sum;
        codec->release(&state);
    }
    if (status != 0 && status != pxtiff::kNoMemory && status != CorruptStatus(compression)) abort();
    if (state != nullptr || pxmem::LiveBlocks() != live || pxmem::HeldLocks() != 0) abort();
    return 0;
}
