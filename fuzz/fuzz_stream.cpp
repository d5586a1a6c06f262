// A whole stream over the fuzzed bytes, every section and every row, as a
// host drives it: as a plain TIFF file (type 1501) or as a wrapper file (1504).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> bytes;
    const uint16_t fileType = pxtest::SplitFileInput(data, size, &bytes);
    pxhost::MemoryFile file(std::move(bytes));
    pxtest::FuzzLimits limits;
    // Give control back now and then, so a section is read over several calls.
    limits.breakEvery = 7;
    pxtest::FuzzHost host(limits);
    if (host.Open(file.host(), fileType)) host.ShowAll();
    host.Close();
    return 0;
}
