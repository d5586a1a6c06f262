// The picture oracle: what a host draws from a header, a palette and rows,
// against what libtiff's RGBA interface draws for the same directory.
//
// The drawing routine is the test's own, made only from the meaning of the
// header's kind flags (it shares nothing with the tool's PNG writer), so a
// fault in how the filter announces its rows shows as a wrong picture.
#ifndef PXTIFF_TESTS_SUPPORT_PICTURE_ORACLE_H
#define PXTIFF_TESTS_SUPPORT_PICTURE_ORACLE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pxtiff.h"

namespace pxtest {

// RGBA, 4 bytes a pixel, rows top to bottom.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t *At(uint32_t x, uint32_t y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
};

// What a host draws: bilevel (0x04) and grey (0x02) by the zero-is-white
// flag, palette (0x08) through the palette (missing colours black), RGB
// (0x10) from the first three samples of each pixel at bitsPerPixel / 3 or,
// for 32 bits, 8 bits a sample. Every pixel opaque. False when the header
// names a form hosts do not know.
bool DrawHostPicture(const BitmapHeader &header, const std::vector<std::array<uint8_t, 3>> &palette,
                     const std::vector<std::vector<uint8_t>> &rows, Picture *out, std::string *why);

// libtiff's TIFFReadRGBAImageOriented of the directory at `ifd` (its own
// Orientation passed, so nothing is turned). False with libtiff's reason when
// its RGBA interface does not draw the directory.
bool LibtiffRgba(const std::string &path, uint64_t ifd, Picture *out, std::string *why);

// How the non-opaque pixels of libtiff's picture are composed over white
// before they are compared: libtiff gives premultiplied colour for RGB
// (c + 255 - a), but grey with unassociated alpha as stored (premultiplied
// first).
enum class Compose { kPremultiplied, kGreyUnassociated };
// Pixels of libtiff's picture compared only where it is opaque.
enum class Where { kEverywhere, kOpaqueOnly };

// Pixels at or right of skipFromX and at or below skipFromY are not compared.
::testing::AssertionResult SamePicture(const Picture &ours, const Picture &libtiff, int tolerance,
                                       Compose compose = Compose::kPremultiplied, Where where = Where::kEverywhere,
                                       uint32_t skipFromX = UINT32_MAX, uint32_t skipFromY = UINT32_MAX);

// The stored samples of every strip of a directory as libtiff decodes them
// (TIFFReadEncodedStrip, per plane for separate planes), with 16-bit samples
// put back into the file's byte order, as the filter's decoders leave them.
struct StoredStrips {
    uint32_t width = 0, height = 0, rowsPerStrip = 0, stripsPerPlane = 0;
    uint16_t planes = 1, orientation = 1;
    std::vector<std::vector<uint8_t>> strips;  // plane p strip s at p * stripsPerPlane + s
};
bool LibtiffStoredStrips(const std::string &path, uint64_t ifd, StoredStrips *out, std::string *why);

// The row conversion run straight on libtiff's stored samples: the filter's
// directory load and delivery plan for the directory at `ifd` of `bytes`,
// then ConvertRow for every row. Gives the header and palette the plan
// announces and the rows. `status` gets the plan's status (rows are made
// only for 0).
struct ConvertedImage {
    int16_t status = 0;
    bool converts = false;
    BitmapHeader header = {};
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<std::vector<uint8_t>> rows;
};
// Whether the filter converts the directory at `ifd` of `bytes` (its
// delivery plan does; its rows are then not the stored samples, and its
// picture is what the picture oracle compares). False for a directory that
// does not load; *loadStatus (when given) gets the status of the load.
bool FilterConverts(const std::vector<uint8_t> &bytes, uint32_t ifd, int16_t *loadStatus = nullptr);

bool ConvertStoredStrips(const std::vector<uint8_t> &bytes, uint32_t ifd, const StoredStrips &strips,
                         ConvertedImage *out, std::string *why);

}  // namespace pxtest

#endif
