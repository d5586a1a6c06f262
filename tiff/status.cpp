/*
 * Turns a status number into one fixed English sentence, by a single switch that keeps no state
 * and calls nothing. The sentences are string literals, so a caller may hold the pointer for the
 * life of the program and must not free or write to it.
 */
#include "tiff/status.h"

namespace pxtiff {

// Takes int32_t, wider than the 16-bit Status, so a number outside the enum arrives unchanged:
// 65537 gives "unknown status" and is not cut down to 1.
const char *StatusMessage(int32_t status) {
    // The switch is on a plain integer, so compilers do not warn when an enumerator has no case: a
    // new status needs its sentence added here by hand. Two statuses given the same number would
    // fail to compile as duplicate cases.
    switch (status) {
    case kOk: return "success";
    case kFileAccess: return "a file access failed (a seek failed, or a read delivered no bytes)";
    case kCannotConvert:
        return "a tag's values cannot be converted to the type the filter needs, a strip table is not LONG, "
               "or the compression has no decoder";
    // StoreTag also returns this when PutTag fails, and ConvertTagValues when the converted values
    // would pass 32 bits of length.
    case kNoAlloc: return "a tag value block cannot be allocated";
    case kNoLock: return "a tag value block cannot be locked";
    case kNoImageWidth: return "the directory has no ImageWidth";
    case kNoImageLength: return "the directory has no ImageLength";
    case kNoStripOffsets: return "the directory has no StripOffsets";
    case kBadPhotometric: return "PhotometricInterpretation is not 0, 1, 2, 3, 5, 6 or 8";
    case kBadPredictor: return "Predictor is not 1 or 2";
    case kBadBitsPerSample: return "BitsPerSample is 0 or above 16, or the samples are not integers";
    // StoreTag notes a LONG width such as 70000 before its conversion clamps it to 65535, which is
    // how the checks can still refuse it. At one bit per pixel, 1536 bytes are 12288 pixels.
    case kBadImageWidth:
        return "ImageWidth is 0 or above 65535, or a row is too wide (a two-dimensional fax row over 1536 "
               "bytes, or a row of 65536 bytes or more)";
    case kBadImageLength: return "ImageLength is 0";
    case kPredictorNeeds8Bits: return "Predictor 2 needs BitsPerSample 8 or 16";
    case kNoStripTable: return "a strip table (StripOffsets or StripByteCounts) is not present";
    case kNoCcittCode: return "no fax code of the current colour at the data position";
    case kCcittRunsPastWidth: return "the runs of a fax row pass the row width";
    case kMixedBitsPerSample: return "the samples of a pixel do not all have the same BitsPerSample";
    case kBadSubsampling:
        return "YCbCrSubSampling is not one TIFF allows (1, 2 or 4 across; 1, 2 or 4 down, and not more down than "
               "across)";
    // For example, RGB with 2 samples has too few, and RGB with 4 samples but 2 ExtraSamples
    // declares one too many.
    case kSamplesDoNotAddUp:
        return "SamplesPerPixel does not add up: fewer samples than the colour model needs, or more ExtraSamples "
               "than there are samples beyond the colour";
    case kBadPlanarConfiguration: return "PlanarConfiguration is not 1 (contiguous) or 2 (separate planes)";
    case kDepthNotConverted:
        return "BitsPerSample is a depth the filter does not convert for this colour model (YCbCr and CIELab need "
               "8 bits, CMYK 8 or 16, palette indices at most 8)";
    case kBadInkSet: return "CMYK needs InkSet 1 (cyan, magenta, yellow and black inks)";
    case kSubsampledPlanes: return "subsampled YCbCr stored in separate planes is not drawn";
    // With 2 rows to a block, 15 rows per strip would end in half a block.
    case kStripNotWholeBlocks: return "RowsPerStrip is not a multiple of the vertical YCbCr subsampling";
    case kFaxNotBilevel: return "fax coding (Compression 2, 3 or 4) needs one 1-bit sample per pixel";
    case kPredictorOnBlocks: return "Predictor 2 on subsampled YCbCr is not undone";
    case kTiledSubsampled: return "subsampled YCbCr in tiles is not drawn";
    case kFloatPredictorRefused: return "Predictor 3 (floating point) is not read";
    case kOldJpegRefused: return "old-style JPEG (Compression 6) is not read";
    case kBadTileTags:
        return "the tile tags do not fit together (TileWidth, TileLength, TileOffsets and TileByteCounts)";
    case kTiledSeparatePlanes: return "a tiled image with separate planes (PlanarConfiguration 2) is not read yet";
    case kTiledFax: return "fax-coded tiles (Compression 2, 3 or 4 in a tiled image) are not read";
    case kNoMemory: return "a buffer or decoder table cannot be allocated";
    case kLzwCorrupt: return "the LZW code stream is corrupt";
    case kDeflateCorrupt: return "the Deflate data is corrupt or ends before the strip or tile is full";
    case kJpegCorrupt:
        return "the JPEG data is corrupt, ends early, or does not fit the strip or tile "
               "(its size, components or precision)";
    // One number covers both bad data and the memory limit, so the status alone cannot tell them
    // apart.
    case kZstdCorrupt:
        return "the ZSTD data is corrupt, ends before the strip or tile is full, "
               "or needs more memory than the filter allows";
    case kLzmaCorrupt:
        return "the LZMA data is corrupt, ends before the strip or tile is full, "
               "or needs more memory than the filter allows";
    case kWebpCorrupt:
        return "the WebP data is corrupt, or its size or samples do not fit the strip or tile";
    // Also catches the gaps in the numbering, such as 7, 8 and 11, so the result is never null.
    default: return "unknown status";
    }
}

}  // namespace pxtiff
