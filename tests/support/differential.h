// Comparing the filter's rows with libtiff's, and writing test images with
// libtiff. Only built where libtiff is found (PXTIFF_HAVE_LIBTIFF), but for
// FilterImages, TestPattern and the WriteSpec it takes.
#ifndef PXTIFF_TESTS_SUPPORT_DIFFERENTIAL_H
#define PXTIFF_TESTS_SUPPORT_DIFFERENTIAL_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/recording_host.h"

namespace pxtest {

// Where tests write their files (created on demand).
std::string TempPath(const std::string &name);

// The bytes of a file; a file that cannot be read fails the test, with the reason.
std::vector<uint8_t> ReadBytes(const std::string &path);

// The largest StripByteCounts value of the file's first directory as libtiff
// reads it; 0 when libtiff cannot open the file.
uint64_t LargestStrip(const std::string &path);

// A byte with its bits in the other order (FillOrder 2 against 1).
inline uint8_t Reversed(uint8_t v) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
        if (v & (1u << k)) r |= uint8_t(0x80u >> k);
    return r;
}

// Every image of a file as a host sees it, through libpxtiff.so loaded by path
// (the real shared library; pxtiff.dll in the Win32 build), via
// RecordingHost::ReadAll (filter_images.cpp, built with or without libtiff).
std::vector<pxhost::RecordingHost::Image> FilterImages(const std::vector<uint8_t> &bytes,
                                                       uint16_t fileType = PX_FILE_TYPE_TIFF);

// One directory as libtiff decodes it: rows packed as the file stores them
// (contiguous samples), FillOrder undone for compressed data as libtiff does.
struct LibtiffImage {
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, compression = 0, fillOrder = 1;
    uint64_t ifdOffset = 0;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint16_t> red, green, blue;  // ColorMap when present
};
// The images in the order the filter shows them (each directory, then its
// SubIFDs last value first, before the next directory). False with a reason
// when libtiff cannot read the file.
bool LibtiffImages(const std::string &path, std::vector<LibtiffImage> *out, std::string *why);

// Rows of one filter image equal libtiff's for the same directory.
::testing::AssertionResult SameRows(const pxhost::RecordingHost::Image &filter, const LibtiffImage &reference);

// An image to write with libtiff.
struct WriteSpec {
    uint32_t width = 16, height = 16;
    uint16_t bitsPerSample = 8, samplesPerPixel = 1;
    uint16_t photometric = 1;  // 0, 1, 2, 3
    uint16_t compression = 1;  // 1, 2, 3, 4, 5, 32773
    uint16_t predictor = 1;
    uint32_t rowsPerStrip = 0;  // 0: libtiff's default
    uint16_t fillOrder = 1;
    uint32_t t4Options = 0;     // Compression 3: bit 0 two-dimensional, bit 2 EOL byte alignment
    bool bigEndian = false;
    std::vector<std::vector<uint8_t>> rows;  // height rows, packed as stored
    std::vector<uint16_t> colorMap;          // 3 x 2^bits values for photometric 3
    uint16_t subIfdCount = 0;  // the next this-many pages are written as this page's SubIFDs
    uint32_t tileWidth = 0, tileLength = 0;  // nonzero: written as tiles of this size (multiples of 16)
};
// Writes one or more pages (each page a directory) to `path`; false with a reason.
bool WriteWithLibtiff(const std::vector<WriteSpec> &pages, const std::string &path, std::string *why);
// The same, into memory: the file is written under the test directory (its
// name made from `name` and the process id) and removed once read.
bool WriteBytesWithLibtiff(const std::vector<WriteSpec> &pages, const std::string &name, std::vector<uint8_t> *bytes,
                           std::string *why);
// Test pictures: a pattern of gradients, edges and noise for the page's size
// and depth (test_pattern.cpp, built with or without libtiff).
std::vector<std::vector<uint8_t>> TestPattern(const WriteSpec &page, uint32_t seed = 1);

}  // namespace pxtest

#endif
