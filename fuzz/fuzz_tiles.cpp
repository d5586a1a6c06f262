// Tiled streams: a whole file (seeded with tiled files of every compression
// the filter reads, tile sizes that do not divide the image, both byte
// orders), every section and every row, with the position saved at a fuzzed
// break, the stream read on to its end, and the position given back in the
// same stream or in a fresh one, from where it is read to the end again.
//
// Input: byte 0 flags (bit 0: restore into a fresh stream; bit 1: the file is
// a wrapper, type 1504), bytes 1-2 the break to save at (little-endian,
// counted from 1 over the whole stream), then the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kHeader = 3;
    if (size < kHeader) return 0;
    const uint8_t flags = data[0];
    const uint16_t saveAt = pxtest::Le16(data + 1);
    const uint16_t fileType = (flags & 2) ? PX_FILE_TYPE_WRAPPED : PX_FILE_TYPE_TIFF;
    const std::vector<uint8_t> bytes(data + kHeader, data + size);

    pxtest::FuzzLimits limits;
    limits.maxRows = 50000;
    limits.maxSections = 32;
    limits.breakEvery = 5;
    pxhost::MemoryFile file(bytes);
    pxtest::FuzzHost host(limits);
    if (!host.Open(file.host(), fileType)) return 0;

    host.stopAtBreak = saveAt == 0 ? 1 : saveAt;
    host.ShowAll();
    const std::vector<uint8_t> area = host.Save();
    host.Resume();
    host.stopAtBreak = 0;
    host.ShowAll();
    host.Resume();

    pxtest::ResumeAndShowRest(host, bytes, fileType, limits, area, (flags & 1) != 0);
    return 0;
}
