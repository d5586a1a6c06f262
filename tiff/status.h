// The filter's statuses. The numbers are part of what reaches the host (and
// what `pxtiff info` shows), so they are fixed; 0 is success.
#ifndef PXTIFF_TIFF_STATUS_H
#define PXTIFF_TIFF_STATUS_H

#include <cstdint>

namespace pxtiff {

enum Status : int16_t {
    kOk = 0,
    kFileAccess = -1,        // a seek failed, or a read delivered no bytes
    kCannotConvert = 1,      // values not convertible / strip table not LONG / no decoder
    kNoAlloc = 2,            // a tag value block cannot be allocated
    kNoLock = 3,             // a tag value block cannot be locked
    kNoImageWidth = 4,
    kNoImageLength = 5,
    kNoStripOffsets = 6,
    kBadPhotometric = 9,
    kBadPredictor = 10,
    kBadBitsPerSample = 12,
    kBadImageWidth = 16,     // width 0, or a row the filter cannot hold
    kBadImageLength = 17,
    kPredictorNeeds8Bits = 18,  // Predictor 2 with samples of neither 8 nor 16 bits
    kNoStripTable = 24,
    kNoCcittCode = 34,
    kCcittRunsPastWidth = 35,
    // Layouts and colour models a directory claims that the filter cannot
    // draw right: the image is refused, never shown wrong.
    kMixedBitsPerSample = 40,    // the samples of a pixel differ in depth
    kBadSubsampling = 41,        // YCbCrSubSampling that TIFF does not allow
    kSamplesDoNotAddUp = 42,     // SamplesPerPixel against the colour model and ExtraSamples
    kBadPlanarConfiguration = 43,
    kDepthNotConverted = 44,     // a depth this colour model is not converted from
    kBadInkSet = 45,             // CMYK other than four CMYK inks
    kSubsampledPlanes = 46,      // subsampled YCbCr stored in separate planes
    kStripNotWholeBlocks = 47,   // RowsPerStrip not a multiple of the vertical subsampling
    kFaxNotBilevel = 48,         // fax coding of a layout that is not one 1-bit sample per pixel
    kPredictorOnBlocks = 49,     // Predictor 2 on subsampled YCbCr blocks
    kTiledSubsampled = 50,       // subsampled YCbCr in tiles
    // Directory checks of the images the compression libraries read (60, 61).
    kFloatPredictorRefused = 60,  // Predictor 3, floating point
    kOldJpegRefused = 61,         // Compression 6
    // Directory checks of tiled images (62-69).
    kBadTileTags = 62,            // the tile tags do not fit together
    kTiledSeparatePlanes = 63,    // unused now (tiles with separate planes are read); kept so 63 is never reused
    kTiledFax = 64,               // fax-coded tiles are not read
    kNoMemory = 1001,        // a buffer or decoder table cannot be allocated
    kLzwCorrupt = 2001,
    // Corrupt data of a compression library's codec (3001-3099), one each.
    kDeflateCorrupt = 3001,
    kJpegCorrupt = 3002,
    kZstdCorrupt = 3003,
    kLzmaCorrupt = 3004,
    kWebpCorrupt = 3005,
};

// A sentence for every status; "unknown status" for numbers not in the enum.
const char *StatusMessage(int32_t status);

}  // namespace pxtiff

#endif
