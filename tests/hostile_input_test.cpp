// Files and save areas that fuzzing found harmful, each cut down to the
// smallest fixture that shows the fault: the stream must end every call with
// a documented status, no lock held, no block left, and (in the sanitizer
// build) no read or write outside a block and no undefined behaviour.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/host_file.h"
#include "host/recording_host.h"
#include "platform/memory_testing.h"
#include "pxtiff.h"
#include "tests/support/tiff_builder.h"

namespace {

using pxhost::Event;
using pxhost::RecordingHost;
using pxtest::TiffBuilder;

// Every image of the file through the filter linked into this program.
struct Shown {
    std::vector<RecordingHost::Image> images;
    std::vector<Event> events;
};

Shown ShowAll(const std::vector<uint8_t> &bytes, uint16_t fileType = PX_FILE_TYPE_TIFF) {
    const int64_t blocks = pxmem::LiveBlocks();
    Shown out;
    pxhost::MemoryFile file(bytes);
    {
        RecordingHost host(pxhost::LinkedFilterApi());
        EXPECT_EQ(host.Open(file.host(), fileType), 0);
        out.images = host.ReadAll(16);
        EXPECT_EQ(pxmem::HeldLocks(), 0);
        host.Close();
        out.events = host.events;
    }
    EXPECT_EQ(pxmem::LiveBlocks(), blocks);
    return out;
}

// SamplesPerPixel and BitsPerSample both near 65535: their product, the
// header's bits per pixel, does not fit an int. The image is refused (12),
// and its header still carries the product's low 16 bits.
TEST(HostileInput, HugeSamplesTimesBitsInTheHeader) {
    TiffBuilder b;
    const uint32_t strip = b.Append(std::vector<uint8_t>(16, 0));
    TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {4}).Short(257, {2}).Short(258, {53521}).Short(259, {1}).Short(262, {1}).Long(273, {strip})
        .Short(277, {43267}).Long(279, {16});
    b.AddDirectory(d);
    const Shown s = ShowAll(b.bytes());
    ASSERT_EQ(s.images.size(), 1u);
    EXPECT_TRUE(s.images[0].aborted);
    ASSERT_TRUE(s.images[0].headerSeen);
    EXPECT_EQ(s.images[0].header.bitsPerPixel, static_cast<uint16_t>(43267u * 53521u));
    EXPECT_TRUE(s.images[0].rows.empty());
}

// A description refused for its row size (65535 pixels of 65535 samples)
// still goes through the buffer preparation, whose predictor work row is
// sized from ImageWidth x SamplesPerPixel taken to 16 bits: the product must
// be formed without overflow.
TEST(HostileInput, PredictorRowOfHugeWidthTimesSamples) {
    TiffBuilder b;
    const uint32_t strip = b.Append(std::vector<uint8_t>(16, 0x80));
    TiffBuilder::Dir d = b.NewDir();
    d.Short(256, {65535}).Short(257, {1}).Short(258, {8}).Short(259, {5}).Short(262, {1}).Long(273, {strip})
        .Short(277, {65535}).Short(278, {1}).Long(279, {16}).Short(317, {2});
    b.AddDirectory(d);
    const Shown s = ShowAll(b.bytes());
    ASSERT_EQ(s.images.size(), 1u);
    EXPECT_TRUE(s.images[0].aborted);
    EXPECT_TRUE(s.images[0].rows.empty());
}

}  // namespace
