// One stream over TIFF bytes in memory, driven through the recording host with
// the filter's code linked in, for the tests of the stream driver and the
// strip buffers. The internals (StreamBlock, ImageDesc) stay reachable so a
// test can call PrepareStripBuffers or FetchRow itself.
#ifndef PXTIFF_TESTS_SUPPORT_STREAM_FIXTURE_H
#define PXTIFF_TESTS_SUPPORT_STREAM_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "host/host_file.h"
#include "host/recording_host.h"
#include "interface/stream_block.h"
#include "platform/memory_testing.h"
#include "tiff/image_desc.h"

namespace pxtest {

struct TestStream {
    explicit TestStream(std::vector<uint8_t> bytes)
        : file(std::make_unique<pxhost::MemoryFile>(std::move(bytes))),
          host(std::make_unique<pxhost::RecordingHost>(pxhost::LinkedFilterApi())) {}

    int16_t Open(uint16_t fileType = PX_FILE_TYPE_TIFF) { return host->Open(file->host(), fileType); }
    StreamBlock *sb() const { return host->block(); }
    pxtiff::ImageDesc &desc() const { return host->block()->desc; }
    pxtiff::SaveArea &save() const { return host->block()->save; }

    // Events of one kind, in order.
    std::vector<pxhost::Event> Only(pxhost::Event::Kind kind) const {
        std::vector<pxhost::Event> out;
        for (const auto &e : host->events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }

    std::unique_ptr<pxhost::MemoryFile> file;
    std::unique_ptr<pxhost::RecordingHost> host;
};

// Rows of `rowBytes` bytes whose bytes tell the row and the column apart.
inline std::vector<uint8_t> PatternRows(uint32_t rows, uint32_t rowBytes, uint8_t salt = 0) {
    std::vector<uint8_t> out(static_cast<size_t>(rows) * rowBytes);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < rowBytes; ++c)
            out[static_cast<size_t>(r) * rowBytes + c] = static_cast<uint8_t>(r * 16 + c + 1 + salt * 97);
    return out;
}

}  // namespace pxtest

#endif
