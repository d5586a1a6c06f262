#include "tiff/status.h"

namespace pxtiff {

const char *StatusMessage(int32_t status) {
    switch (status) {
    case kOk: return "success";
    case kFileAccess: return "a file access failed (a seek failed, or a read delivered no bytes)";
    case kCannotConvert:
        return "a tag's values cannot be converted to the type the filter needs, a strip table is not LONG, "
               "or the compression has no decoder";
    case kNoAlloc: return "a tag value block cannot be allocated";
    case kNoLock: return "a tag value block cannot be locked";
    case kNoImageWidth: return "the directory has no ImageWidth";
    case kNoImageLength: return "the directory has no ImageLength";
    case kNoStripOffsets: return "the directory has no StripOffsets";
    case kBadPhotometric: return "PhotometricInterpretation is not 0, 1, 2, 3 or 6";
    case kBadPredictor: return "Predictor is not 1 or 2";
    case kBadBitsPerSample: return "BitsPerSample is not 1, 4, 6 or 8";
    case kBadImageWidth:
        return "ImageWidth is 0 or above 65535, or a row is too wide (a two-dimensional fax row over 1536 "
               "bytes, or a row of 65536 bytes or more)";
    case kBadImageLength: return "ImageLength is 0";
    case kPredictorNeeds8Bits: return "Predictor 2 needs BitsPerSample 8";
    case kNoStripTable: return "a strip table (StripOffsets or StripByteCounts) is not present";
    case kNoCcittCode: return "no fax code of the current colour at the data position";
    case kCcittRunsPastWidth: return "the runs of a fax row pass the row width";
    case kFloatPredictorRefused: return "Predictor 3 (floating point) is not read";
    case kOldJpegRefused: return "old-style JPEG (Compression 6) is not read";
    case kBadTileTags:
        return "the tile tags do not fit together (TileWidth, TileLength, TileOffsets and TileByteCounts)";
    case kNoMemory: return "a buffer or decoder table cannot be allocated";
    case kLzwCorrupt: return "the LZW code stream is corrupt";
    case kDeflateCorrupt: return "the Deflate data is corrupt or ends before the strip or tile is full";
    case kJpegCorrupt:
        return "the JPEG data is corrupt, ends early, or does not fit the strip or tile "
               "(its size, components or precision)";
    case kZstdCorrupt:
        return "the ZSTD data is corrupt, ends before the strip or tile is full, "
               "or needs more memory than the filter allows";
    case kLzmaCorrupt:
        return "the LZMA data is corrupt, ends before the strip or tile is full, "
               "or needs more memory than the filter allows";
    case kWebpCorrupt:
        return "the WebP data is corrupt, or its size or samples do not fit the strip or tile";
    default: return "unknown status";
    }
}

}  // namespace pxtiff
