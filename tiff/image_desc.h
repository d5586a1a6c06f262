// The image description: the kept tags of the loaded directory, one TagRecord
// per row of the tag table, the derived row size, and the handles of every
// buffer and decoder table the raster decoders use. Every handle is a moveable
// global block, stored unlocked; null means no block.
#ifndef PXTIFF_TIFF_IMAGE_DESC_H
#define PXTIFF_TIFF_IMAGE_DESC_H

#include <cstdint>

#include "platform/win32_memory.h"
#include "tiff/status.h"

namespace pxtiff {

struct TagRecord {
    uint32_t present;  // loaded from the directory (or synthesised)
    uint32_t inHandle; // values are in `values`, not in `value`
    uint16_t tag;
    uint16_t type;     // field type as held (the wanted type once stored)
    uint32_t count;
    HGLOBAL values;    // count x FieldTypeSize(type) bytes, machine order
    uint8_t value[4];  // the values when they fit, else the first 4 bytes of `values`

    // A SHORT record's single value: the low 16 bits of `value`.
    uint16_t ShortValue() const { return static_cast<uint16_t>(value[0] | (value[1] << 8)); }
    uint32_t LongValue() const {
        return static_cast<uint32_t>(value[0]) | (static_cast<uint32_t>(value[1]) << 8) |
               (static_cast<uint32_t>(value[2]) << 16) | (static_cast<uint32_t>(value[3]) << 24);
    }
    void SetShortValue(uint16_t v) {
        value[0] = static_cast<uint8_t>(v);
        value[1] = static_cast<uint8_t>(v >> 8);
    }
    void SetLongValue(uint32_t v) {
        value[0] = static_cast<uint8_t>(v);
        value[1] = static_cast<uint8_t>(v >> 8);
        value[2] = static_cast<uint8_t>(v >> 16);
        value[3] = static_cast<uint8_t>(v >> 24);
    }
};

// Positions of the records in the description (the rows of the tag table).
enum TagPosition : uint16_t {
    kPosNewSubfileType = 0,
    kPosImageWidth = 1,
    kPosImageLength = 2,
    kPosBitsPerSample = 3,
    kPosCompression = 4,
    kPosPhotometric = 5,
    kPosFillOrder = 6,
    kPosStripOffsets = 7,
    kPosSamplesPerPixel = 8,
    kPosRowsPerStrip = 9,
    kPosStripByteCounts = 10,
    kPosPlanarConfiguration = 11,
    kPosGrayResponseUnit = 12,
    kPosGrayResponseCurve = 13,
    kPosResolutionUnit = 14,
    kPosPredictor = 15,
    kPosSubIFDs = 16,
    kPosColorMap = 17,
    kPosT4Options = 18,
    kPosJPEGProc = 19,
    kPosJPEGInterchangeFormat = 20,
    kPosJPEGInterchangeFormatLength = 21,
    kPosJPEGRestartInterval = 22,
    kPosJPEGQTables = 23,
    kPosJPEGDCTables = 24,
    kPosJPEGACTables = 25,
    kPosYCbCrCoefficients = 26,
    kPosYCbCrSubSampling = 27,
    kPosYCbCrPositioning = 28,
    kPosReferenceBlackWhite = 29,
    kInlineTagCount = 30,  // records held in the description itself
    // Tags for the row conversion, the tool, tiled images and the codecs.
    // Their records live in the block `moreTags` (see GetTag), so the
    // description, which the host's StreamBlock embeds, does not grow by a
    // record for each.
    kPosExtraSamples = 30,
    kPosSampleFormat = 31,
    kPosInkSet = 32,
    kPosXResolution = 33,
    kPosYResolution = 34,
    kPosWhitePoint = 35,
    // The tile tags. Read only through the accessors of tiff/tile_tags.h.
    kPosTileWidth = 36,
    kPosTileLength = 37,
    kPosTileOffsets = 38,
    kPosTileByteCounts = 39,
    kPosJPEGTables = 40,  // the tables JPEG strips or tiles share (UNDEFINED bytes)
    kTagCount = 41,
};
constexpr uint16_t kMoreTagCount = kTagCount - kInlineTagCount;

struct TagTableRow {
    uint16_t position;
    uint16_t tag;
    uint16_t wantedType;
    const char *name;
    // A tag that only some images need: values of a type that cannot be
    // converted leave its record present but unreadable (type not the wanted
    // type, no values) instead of refusing the directory; the images that
    // need the tag refuse it then (see TagReadable).
    bool lenient;
};
extern const TagTableRow kTagTable[kTagCount];
// The row for a tag number, or null for a tag that is not kept.
const TagTableRow *FindTagRow(uint16_t tag);

struct ImageDesc {
    uint16_t byteOrder;
    TagRecord records[kInlineTagCount];
    uint16_t rowBytes;
    HGLOBAL rowBuf;
    HGLOBAL stripBuf;
    HGLOBAL refRow;
    HGLOBAL rawStrip;
    uint32_t rawStripBytes;
    HGLOBAL bounceBuf;
    int16_t curStrip;
    HGLOBAL auxBuf;
    HGLOBAL predBuf;
    uint16_t stripCount;
    // The decoder's own state record (decode/decoder.h): made by its open,
    // freed by its release through ReleaseImageDesc. LZW keeps its record in
    // lzwState, where its own functions look for it; every other decoder
    // that has state keeps it in decoderState.
    HGLOBAL lzwState;
    HGLOBAL decoderState;

    // Kept beside the fields above so that every decoder can bound its reads
    // and writes by the buffers it is given (set by PrepareStripBuffers).
    uint32_t stripBufBytes;  // size of stripBuf
    uint32_t rawStripSize;   // size of rawStrip (largest strip + 16)
    // Set by PxStreamSeek when it restores a position: the next FetchRow that
    // has to load the strip of the restored row keeps the saved fax position
    // and reference row instead of starting the strip from its first byte.
    uint16_t resumePending;
    // First failure of the section start (or of a reload by PxStreamSeek):
    // the load or preparation status; 0 when the section is ready for rows.
    Status sectionStatus;
    // ImageWidth was stored as a number above 65535, which the 16-bit width
    // cannot hold (rows would be read at the wrong stride): the checks refuse
    // the image with 16. Set by StoreTag for the ImageWidth entry kept.
    uint16_t widthAbove16Bits;

    // The strip held was cut short by the end of the file: its rows from
    // stripRowsWhole on (fax strips: each row the data did not reach whole)
    // are counted as rows the file could not supply. Set by FetchRow.
    uint16_t stripCutShort;
    uint16_t stripRowsWhole;
    // Rows decode straight into the row handed to the host (the decoder's
    // decodeRowInto): no strip buffer and no compressed strip are made.
    // Set by PrepareStripBuffers.
    uint16_t rowsDirect;
    // The image is tiled (TileWidth or TileLength present): its rows come
    // from the tile walk (decode/tile_walk.h), not from strips. Set by
    // CheckImageDesc.
    uint16_t tiled;

    // kMoreTagCount TagRecords for positions kInlineTagCount on (null until a
    // directory stores one of those tags); freed, with their values, by
    // ReleaseImageDesc.
    HGLOBAL moreTags;
    // The row conversion's tables and work row (decode/row_convert.h); null
    // for images delivered as stored.
    HGLOBAL convertState;
    // Bytes of the row the host gets (the header's bits per pixel x width):
    // rowBytes for an image delivered as stored, the conversion's row for a
    // converted one (whose rowBytes is a plane's stored unit). Set by
    // PrepareStripBuffers.
    uint16_t deliveredRowBytes;
    // A converted image's header and palette as its delivery plan announces
    // them (kept here so that the section start sends them without a lock
    // that could fail between the rows' plan and the header's). Set with
    // convertState.
    struct ConvertedHeader {
        uint16_t bitsPerPixel, kindFlags, bandHeight;
        uint16_t paletteColours;  // 0: the palette is sent as for a stored image
        uint16_t paletteStored;   // colours the ColorMap gives
    } convertedHeader;
    // Separate planes: the decoded strip of planes 1 to 4 (plane 0 is in
    // stripBuf), each stripBufBytes long. Planes past the ones the picture
    // uses (colour and alpha, at most five) are never decoded.
    HGLOBAL planeBuf[4];
    // The tile walk's block (decode/tile_walk.cpp): the tile geometry, which
    // band is held, and that band of tiles; null for strips.
    HGLOBAL tileWalk;

    // The inline records only (positions below kInlineTagCount); GetTag
    // reads a record at any position.
    TagRecord &Rec(TagPosition p) { return records[p]; }
    const TagRecord &Rec(TagPosition p) const { return records[p]; }
    uint16_t Compression() const { return records[kPosCompression].ShortValue(); }
    uint16_t ImageWidth() const { return records[kPosImageWidth].ShortValue(); }
    uint16_t ImageLength() const { return records[kPosImageLength].ShortValue(); }
    uint16_t BitsPerSample() const { return records[kPosBitsPerSample].ShortValue(); }
    uint16_t SamplesPerPixel() const { return records[kPosSamplesPerPixel].ShortValue(); }
    uint16_t RowsPerStrip() const { return records[kPosRowsPerStrip].ShortValue(); }
    uint16_t Predictor() const { return records[kPosPredictor].ShortValue(); }
    uint16_t Photometric() const { return records[kPosPhotometric].ShortValue(); }
    // Compression 4, or 3 with T4Options bit 0 (present and set).
    bool TwoDimensional() const {
        const TagRecord &t4 = records[kPosT4Options];
        return Compression() == 4 || (Compression() == 3 && t4.present && (t4.LongValue() & 1u));
    }
};

// A copy of the record at any position of the tag table (an absent record,
// all zero, when the directory stored no such tag).
TagRecord GetTag(const ImageDesc *desc, uint16_t position);
// The record holds values of the wanted type of its row (or is absent).
bool TagReadable(const TagRecord &record, uint16_t position);
// Stores a record at a position (replacing, and freeing the values of, what
// was there). False when the block for the positions past the inline records
// cannot be made; the record's values are then freed.
bool PutTag(ImageDesc *desc, uint16_t position, const TagRecord &record);

void ResetImageDesc(ImageDesc *desc);
void ReleaseImageDesc(ImageDesc *desc);

}  // namespace pxtiff

#endif
