// A stream whose position is saved at a fuzzed break and given back, changed
// by fuzzed bytes, with PxSetData and PxStreamSeek, in the same stream later
// on or in a fresh stream over the same file; the stream then goes on to its
// end as a host drives it.
//
// Input: byte 0 flags (bit 0: the file is a wrapper, type 1504; bit 1: restore
// into a fresh stream; bit 2: patch bytes replace the saved bytes instead of
// being xored into them), bytes 1-2 the break to save at (little-endian,
// counted from 1 over the whole stream), bytes 3-4 how many breaks later to
// restore (0: at once), byte 5 the number of patches (at most 32), then
// three bytes per patch (save-area offset, little-endian and taken modulo
// 1636, then the byte), then the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_host.h"

namespace {

constexpr size_t kHeader = 6;
constexpr uint32_t kMaxPatches = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kHeader) return 0;
    const uint8_t flags = data[0];
    const uint16_t saveAt = pxtest::Le16(data + 1);
    const uint16_t restoreAfter = pxtest::Le16(data + 3);
    const uint32_t patches = data[5] % (kMaxPatches + 1);
    size_t at = kHeader;
    if (size < at + 3u * patches) return 0;
    const uint8_t *patch = data + at;
    at += 3u * patches;
    const uint16_t fileType = (flags & 1) ? PX_FILE_TYPE_WRAPPED : PX_FILE_TYPE_TIFF;
    const std::vector<uint8_t> bytes(data + at, data + size);

    pxtest::FuzzLimits limits;
    limits.maxRows = 50000;
    limits.maxSections = 32;

    pxhost::MemoryFile file(bytes);
    pxtest::FuzzHost host(limits);
    if (!host.Open(file.host(), fileType)) return 0;

    // Read up to the chosen break and save the position there (or where the
    // stream ended, when it has fewer breaks).
    host.stopAtBreak = saveAt == 0 ? 1 : saveAt;
    host.ShowAll();
    std::vector<uint8_t> area = host.Save();
    host.Resume();
    if (restoreAfter != 0) {
        host.stopAtBreak = host.breaks + restoreAfter;
        host.ShowAll();
        host.Resume();
    }
    host.stopAtBreak = 0;

    for (uint32_t i = 0; i < patches; ++i) {
        const uint32_t offset = pxtest::Le16(patch + 3 * i) % PX_SAVE_AREA_SIZE;
        if (flags & 4)
            area[offset] = patch[3 * i + 2];
        else
            area[offset] ^= patch[3 * i + 2];
    }

    pxtest::ResumeAndShowRest(host, bytes, fileType, limits, area, (flags & 2) != 0);
    return 0;
}
