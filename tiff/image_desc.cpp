#include "tiff/image_desc.h"

#include <cstring>

#include "decode/decoder.h"
#include "tiff/file_access.h"

namespace pxtiff {

// The tags the filter keeps, at their fixed positions in the description, with
// the field type their values are converted to when a directory is loaded.
// Image dimensions are wanted as SHORT, so they are 16-bit throughout.
const TagTableRow kTagTable[kTagCount] = {
    {kPosNewSubfileType, 254, kTypeLong, "NewSubfileType"},
    {kPosImageWidth, 256, kTypeShort, "ImageWidth"},
    {kPosImageLength, 257, kTypeShort, "ImageLength"},
    {kPosBitsPerSample, 258, kTypeShort, "BitsPerSample"},
    {kPosCompression, 259, kTypeShort, "Compression"},
    {kPosPhotometric, 262, kTypeShort, "PhotometricInterpretation"},
    {kPosFillOrder, 266, kTypeShort, "FillOrder"},
    {kPosStripOffsets, 273, kTypeLong, "StripOffsets"},
    {kPosSamplesPerPixel, 277, kTypeShort, "SamplesPerPixel"},
    {kPosRowsPerStrip, 278, kTypeShort, "RowsPerStrip"},
    {kPosStripByteCounts, 279, kTypeLong, "StripByteCounts"},
    {kPosPlanarConfiguration, 284, kTypeShort, "PlanarConfiguration"},
    {kPosGrayResponseUnit, 290, kTypeShort, "GrayResponseUnit"},
    {kPosGrayResponseCurve, 291, kTypeShort, "GrayResponseCurve"},
    {kPosResolutionUnit, 296, kTypeShort, "ResolutionUnit"},
    {kPosPredictor, 317, kTypeShort, "Predictor"},
    {kPosSubIFDs, 330, kTypeLong, "SubIFDs"},
    {kPosColorMap, 320, kTypeShort, "ColorMap"},
    {kPosT4Options, 292, kTypeLong, "T4Options"},
    {kPosJPEGProc, 512, kTypeShort, "JPEGProc"},
    {kPosJPEGInterchangeFormat, 513, kTypeLong, "JPEGInterchangeFormat"},
    {kPosJPEGInterchangeFormatLength, 514, kTypeLong, "JPEGInterchangeFormatLength"},
    {kPosJPEGRestartInterval, 515, kTypeShort, "JPEGRestartInterval"},
    {kPosJPEGQTables, 519, kTypeLong, "JPEGQTables"},
    {kPosJPEGDCTables, 520, kTypeLong, "JPEGDCTables"},
    {kPosJPEGACTables, 521, kTypeLong, "JPEGACTables"},
    {kPosYCbCrCoefficients, 529, kTypeRational, "YCbCrCoefficients"},
    {kPosYCbCrSubSampling, 530, kTypeShort, "YCbCrSubSampling"},
    {kPosYCbCrPositioning, 531, kTypeShort, "YCbCrPositioning"},
    {kPosReferenceBlackWhite, 532, kTypeRational, "ReferenceBlackWhite"},
    {kPosExtraSamples, 338, kTypeShort, "ExtraSamples", true},
    {kPosSampleFormat, 339, kTypeShort, "SampleFormat", true},
    {kPosInkSet, 332, kTypeShort, "InkSet", true},
    {kPosXResolution, 282, kTypeRational, "XResolution", true},
    {kPosYResolution, 283, kTypeRational, "YResolution", true},
    {kPosWhitePoint, 318, kTypeRational, "WhitePoint", true},
    // Tile sizes are taken as LONG, so that a size above 65535 is seen (and
    // refused) rather than clamped.
    {kPosTileWidth, 322, kTypeLong, "TileWidth", true},
    {kPosTileLength, 323, kTypeLong, "TileLength", true},
    {kPosTileOffsets, 324, kTypeLong, "TileOffsets", true},
    {kPosTileByteCounts, 325, kTypeLong, "TileByteCounts", true},
    {kPosJPEGTables, 347, kTypeUndefined, "JPEGTables", true},
};

const TagTableRow *FindTagRow(uint16_t tag) {
    for (const TagTableRow &row : kTagTable) {
        if (row.tag == tag) return &row;
    }
    return nullptr;
}

TagRecord GetTag(const ImageDesc *desc, uint16_t position) {
    TagRecord none{};
    if (position < kInlineTagCount) return desc->records[position];
    if (position >= kTagCount || desc->moreTags == nullptr) return none;
    const TagRecord *more = static_cast<const TagRecord *>(GlobalLock(desc->moreTags));
    if (more == nullptr) return none;
    TagRecord copy = more[position - kInlineTagCount];
    GlobalUnlock(desc->moreTags);
    return copy;
}

bool TagReadable(const TagRecord &record, uint16_t position) {
    return !record.present || (position < kTagCount && record.type == kTagTable[position].wantedType);
}

bool PutTag(ImageDesc *desc, uint16_t position, const TagRecord &record) {
    auto freeValues = [](TagRecord &r) {
        if (r.inHandle && r.values) GlobalFree(r.values);
        r.values = nullptr;
        r.inHandle = 0;
    };
    TagRecord incoming = record;
    if (position < kInlineTagCount) {
        freeValues(desc->records[position]);
        desc->records[position] = incoming;
        return true;
    }
    if (position >= kTagCount) {
        freeValues(incoming);
        return false;
    }
    if (desc->moreTags == nullptr) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof(TagRecord) * kMoreTagCount);
        void *p = h ? GlobalLock(h) : nullptr;
        if (p == nullptr) {
            if (h) GlobalFree(h);
            freeValues(incoming);
            return false;
        }
        std::memset(p, 0, sizeof(TagRecord) * kMoreTagCount);
        GlobalUnlock(h);
        desc->moreTags = h;
    }
    TagRecord *more = static_cast<TagRecord *>(GlobalLock(desc->moreTags));
    if (more == nullptr) {
        freeValues(incoming);
        return false;
    }
    freeValues(more[position - kInlineTagCount]);
    more[position - kInlineTagCount] = incoming;
    GlobalUnlock(desc->moreTags);
    return true;
}

void ResetImageDesc(ImageDesc *desc) {
    std::memset(desc, 0, sizeof *desc);
    desc->byteOrder = kOrderII;
    // Defaults of tags a directory may leave out. Only the values are set: the
    // records stay not present, so the checks still see that a tag was absent.
    desc->records[kPosBitsPerSample].SetShortValue(1);
    desc->records[kPosSamplesPerPixel].SetShortValue(1);
    desc->records[kPosCompression].SetShortValue(1);
    desc->records[kPosPhotometric].SetShortValue(0);
    desc->records[kPosRowsPerStrip].SetShortValue(65535);
    desc->records[kPosPredictor].SetShortValue(1);
}

namespace {

void FreeHandle(HGLOBAL *handle) {
    if (*handle) {
        GlobalFree(*handle);
        *handle = nullptr;
    }
}

}  // namespace

void ReleaseImageDesc(ImageDesc *desc) {
    for (TagRecord &rec : desc->records) {
        if (rec.inHandle) {
            FreeHandle(&rec.values);
            rec.inHandle = 0;
            rec.present = 0;
        }
    }
    if (desc->moreTags) {
        // The value blocks of these records (the tile tables, JPEGTables,
        // rationals) are found only through the block: a lock that fails
        // once is tried again rather than leaving them all behind.
        TagRecord *more = static_cast<TagRecord *>(GlobalLock(desc->moreTags));
        if (more == nullptr) more = static_cast<TagRecord *>(GlobalLock(desc->moreTags));
        if (more != nullptr) {
            for (uint16_t i = 0; i < kMoreTagCount; ++i)
                if (more[i].inHandle && more[i].values) GlobalFree(more[i].values);
            GlobalUnlock(desc->moreTags);
        }
        FreeHandle(&desc->moreTags);
    }
    FreeHandle(&desc->convertState);
    for (HGLOBAL &plane : desc->planeBuf) FreeHandle(&plane);
    FreeHandle(&desc->tileWalk);
    FreeHandle(&desc->auxBuf);
    FreeHandle(&desc->predBuf);
    // The decoder frees what its record holds; then the record goes.
    ReleaseDecoder(desc);
    FreeHandle(&desc->lzwState);
    FreeHandle(&desc->decoderState);
    FreeHandle(&desc->rowBuf);
    FreeHandle(&desc->stripBuf);
    FreeHandle(&desc->refRow);
    FreeHandle(&desc->rawStrip);
    FreeHandle(&desc->bounceBuf);
}

}  // namespace pxtiff
