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

#include <gtest/gtest.h>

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

// Rows the host was sent through OutRow since event `from`.
inline std::vector<std::vector<uint8_t>> RowsSince(const pxhost::RecordingHost &host, size_t from = 0) {
    std::vector<std::vector<uint8_t>> rows;
    for (size_t i = from; i < host.events.size(); ++i)
        if (host.events[i].kind == pxhost::Event::kRow) rows.push_back(host.events[i].row);
    return rows;
}

// Reads the current section on until `rows` rows have been sent since the
// stream opened (the break after that row answers 1), then saves the position
// there into `saved`.
inline void SaveAfterRows(pxhost::RecordingHost &host, size_t rows, std::vector<uint8_t> *saved) {
    host.breakResult = [&host, rows](int32_t code) {
        return code == PX_BREAK_ROW && RowsSince(host).size() == rows ? 1 : 0;
    };
    ASSERT_EQ(host.Read(), 0);
    ASSERT_EQ(RowsSince(host).size(), rows);
    *saved = host.Save();
    host.breakResult = nullptr;
}

// Little-endian fields of a save area (or any byte array) at byte `at`.
inline uint32_t Le32(const std::vector<uint8_t> &a, size_t at) {
    return a[at] | (a[at + 1] << 8) | (a[at + 2] << 16) | (static_cast<uint32_t>(a[at + 3]) << 24);
}
inline uint16_t Le16(const std::vector<uint8_t> &a, size_t at) {
    return static_cast<uint16_t>(a[at] | (a[at + 1] << 8));
}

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
