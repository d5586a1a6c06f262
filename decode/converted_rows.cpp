// The walk of an image the row conversion stage draws (row_convert.h): what
// the strip walk does for a stored image, for the stored units of every
// plane the picture uses, then ConvertRow into the delivered row.
//
// Uncompressed images read the unit of each plane for the row straight from
// the file into stripBuf (one unit per plane, side by side), and nothing is
// kept between rows. Compressed ones decode the strip of every plane used
// into its own buffer (plane 0 stripBuf, planes 1 to 4 planeBuf) when a row
// of it is first wanted, Predictor 2 undone there once for all its rows; the
// planes past the ones used (dropped extra samples) are never read. Every
// buffer starts as zeros; a plane strip the tables do not have (StripOffsets
// or StripByteCounts with fewer values) is zeros, and so is what the file
// cannot supply (counted in rowsUnread, once per row). A restored position
// needs only its row number: nothing of an earlier row is kept but the
// decoded strips, which depend on the strip alone.
#include <algorithm>
#include <cstring>

#include "decode/decoder.h"
#include "decode/predictor.h"
#include "decode/row_convert.h"
#include "decode/strip_buffers.h"
#include "decode/tile_walk.h"
#include "tiff/tile_tags.h"
#include "tiff/check_image_desc.h"
#include "tiff/file_access.h"
#include "tiff/status.h"

namespace pxtiff {
namespace {

HGLOBAL &PlaneHandle(ImageDesc *desc, uint16_t plane) {
    return plane == 0 ? desc->stripBuf : desc->planeBuf[plane - 1];
}

void FreeConvertedBuffers(ImageDesc *desc) {
    FreeHandle(&desc->predBuf);
    FreeHandle(&desc->auxBuf);
    FreeHandle(&desc->bounceBuf);
    FreeHandle(&desc->rawStrip);
    for (HGLOBAL &plane : desc->planeBuf) FreeHandle(&plane);
    FreeHandle(&desc->stripBuf);
    FreeHandle(&desc->rowBuf);
    FreeHandle(&desc->convertState);
    desc->stripBufBytes = 0;
    desc->rawStripSize = 0;
}

// Rows of strip s of a plane: RowsPerStrip, the last strip only what is left.
uint32_t PlaneStripRows(const RowPlan &plan, uint16_t length, uint32_t s) {
    const uint32_t start = s * uint32_t{plan.rowsPerStrip};
    if (start >= length) return 0;
    return std::min<uint32_t>(plan.rowsPerStrip, length - start);
}

// Index in the strip tables of strip s of plane p; false when the tables a
// strip needs (StripOffsets; with `needsCounts` StripByteCounts too) do not
// reach it.
bool PlaneStrip(const ImageDesc *desc, const RowPlan &plan, uint16_t p, uint32_t s, bool needsCounts,
                uint16_t *index) {
    const uint32_t i = uint32_t{p} * plan.stripsPerPlane + s;
    if (i >= desc->stripCount || i >= desc->Rec(kPosStripOffsets).count) return false;
    if (needsCounts && i >= desc->Rec(kPosStripByteCounts).count) return false;
    *index = static_cast<uint16_t>(i);
    return true;
}

Status ClearHandle(HGLOBAL handle, uint32_t bytes) {
    uint8_t *p = static_cast<uint8_t *>(GlobalLock(handle));
    if (p == nullptr) return kNoMemory;
    std::memset(p, 0, bytes);
    GlobalUnlock(handle);
    return kOk;
}

// Predictor 2 undone in place on the `units` stored rows of a decoded plane
// strip (8- or 16-bit samples; one sample a pixel in a plane of its own).
Status UndoPlanePredictor(ImageDesc *desc, const RowPlan &plan, HGLOBAL plane, uint32_t units) {
    uint8_t *data = static_cast<uint8_t *>(GlobalLock(plane));
    uint8_t *aux = desc->auxBuf != nullptr ? static_cast<uint8_t *>(GlobalLock(desc->auxBuf)) : nullptr;
    uint8_t *pred = desc->predBuf != nullptr ? static_cast<uint8_t *>(GlobalLock(desc->predBuf)) : nullptr;
    Status status = data != nullptr && aux != nullptr && pred != nullptr ? kOk : kNoMemory;
    const uint16_t samples = plan.planes > 1 ? 1 : plan.samples;
    for (uint32_t u = 0; status == kOk && u < units; ++u) {
        uint8_t *row = data + uint64_t{u} * plan.unitBytes;
        if (plan.bits == 16) {
            UndoPredictor16(row, plan.unitBytes / 2, samples, plan.bigEndian);
            continue;
        }
        status = UndoPredictor(plan.bits, samples, plan.width, row, aux, pred);
        if (status == kOk) std::memcpy(row, pred, plan.unitBytes);
    }
    if (pred != nullptr) GlobalUnlock(desc->predBuf);
    if (aux != nullptr) GlobalUnlock(desc->auxBuf);
    if (data != nullptr) GlobalUnlock(plane);
    return status;
}

// Decodes strip s of every plane used into its buffer. The strip held is
// none until all planes are in, so a failed read leaves nothing half held;
// a decoder's failure is returned once the planes are in (the next fetch
// delivers what was decoded, as for a stored image).
Status LoadPlanes(StreamBlock *sb, ImageDesc *desc, const RowPlan &plan, const Decoder *decoder, uint32_t s) {
    const FileReader reader = sb->Reader();
    const DecodeContext ctx{reader, sb->save, sb->rowsUnread, *desc};
    const uint16_t used = PlanesUsed(plan);
    const uint32_t units = StripUnitCount(plan, PlaneStripRows(plan, desc->ImageLength(), s));
    desc->curStrip = -1;
    bool cutShort = false;
    uint32_t wholeUnits = units;
    Status first = kOk;
    for (uint16_t p = 0; p < used; ++p) {
        HGLOBAL plane = PlaneHandle(desc, p);
        uint16_t index = 0;
        if (!PlaneStrip(desc, plan, p, s, true, &index)) {
            const Status cleared = ClearHandle(plane, desc->stripBufBytes);
            if (cleared != kOk) return cleared;
            continue;
        }
        const Status loaded = LoadStrip(reader, desc, index, TagValueAt(desc, kPosStripByteCounts, index));
        if (loaded != kOk) return loaded;
        const StripJob job = {index,
                              desc->rawStripBytes,
                              desc->stripCutShort != 0,
                              plane,
                              units * plan.unitBytes,
                              static_cast<uint16_t>(units),
                              static_cast<uint16_t>(plan.unitBytes)};
        uint16_t whole = static_cast<uint16_t>(units);
        const Status decoded = decoder->decodeStrip(ctx, job, &whole);
        if (job.cutShort) {
            cutShort = true;
            wholeUnits = std::min<uint32_t>(wholeUnits, whole);
        }
        if (decoded != kOk && first == kOk) first = decoded;
        if (desc->Predictor() == 2) {
            const Status undone = UndoPlanePredictor(desc, plan, plane, units);
            if (undone != kOk && first == kOk) first = undone;
        }
    }
    desc->curStrip = static_cast<int16_t>(s);
    desc->stripCutShort = cutShort ? 1 : 0;
    desc->stripRowsWhole = static_cast<uint16_t>(std::min<uint32_t>(wholeUnits * plan.unitRows, 0xFFFF));
    return first;
}

}  // namespace

Status PrepareConvertedBuffers(StreamBlock *sb, ImageDesc *desc) {
    const FileReader reader = sb->Reader();
    const DecodeContext ctx{reader, sb->save, sb->rowsUnread, *desc};
    const Decoder *decoder = FindDecoder(desc->Compression());
    RowPlan plan{};
    Status status = PlanDelivery(desc, &plan);
    if (status != kOk) return status;
    if (decoder != nullptr && decoder->checkLimits != nullptr) {
        status = decoder->checkLimits(*desc);
        if (status != kOk) return status;
    }
    if (desc->tiled) {
        // Tiles leave the tile walk as stored rows of whole pixels, one band
        // per plane used with separate planes; each row is converted on its
        // way out. Subsampled YCbCr tiles are not rows of whole pixels:
        // refused, once there is a decoder for them (without one, every row
        // fails with 1, as for every image). The band is the walk's band of
        // tiles.
        if (decoder != nullptr && (plan.unitRows > 1 || plan.subH > 1)) return kTiledSubsampled;
        status = PrepareTileBuffers(ctx, decoder, PlanesUsed(plan));
        if (status != kOk) return status;
        TileGeometry tiles;
        if (GetTileGeometry(*desc, &tiles)) plan.bandHeight = static_cast<uint16_t>(TileBandRows(tiles, *desc, 0));
        FreeHandle(&desc->rowBuf);
    }
    status = OpenRowConvert(desc, plan);
    if (status != kOk) {
        FreeHandle(&desc->tileWalk);
        FreeConvertedBuffers(desc);
        return status;
    }
    desc->deliveredRowBytes = plan.rowBytes;
    desc->convertedHeader = {plan.bitsPerPixel, plan.kindFlags, plan.bandHeight,
                             static_cast<uint16_t>(plan.paletteFromPlan ? plan.paletteColours : 0), plan.paletteStored};
    desc->curStrip = -1;
    if (!AllocZeroed(plan.rowBytes, &desc->rowBuf)) {
        FreeHandle(&desc->tileWalk);
        FreeConvertedBuffers(desc);
        return kNoMemory;
    }
    if (desc->tiled) return kOk;
    const uint16_t used = PlanesUsed(plan);
    if (decoder != nullptr && decoder->kind == DecoderKind::kStoredRows) {
        // One stored unit of every plane used, side by side.
        const uint64_t bytes = uint64_t{used} * plan.unitBytes + kStripSlack;
        if (!AllocZeroed(bytes, &desc->stripBuf)) {
            FreeConvertedBuffers(desc);
            return kNoMemory;
        }
        desc->stripBufBytes = static_cast<uint32_t>(bytes);
        return kOk;
    }

    // A decoded strip of every plane used (a Compression without a decoder
    // gets them too; every fetch then fails with 1).
    const uint64_t planeBytes = StripDecodedBytes(plan, plan.rowsPerStrip) + kStripSlack;
    for (uint16_t p = 0; p < used; ++p) {
        if (!AllocZeroed(planeBytes, &PlaneHandle(desc, p))) {
            FreeConvertedBuffers(desc);
            return kNoMemory;
        }
    }
    desc->stripBufBytes = static_cast<uint32_t>(planeBytes);

    uint32_t largest = 0;
    status = TagMaxValue(desc, kPosStripByteCounts, &largest);
    if (status != kOk) {
        FreeConvertedBuffers(desc);
        return status;
    }
    const uint64_t rawBytes = std::min<uint64_t>(largest, MeasureFile(reader)) + kRawSlack;
    if (!AllocZeroed(rawBytes, &desc->rawStrip) ||
        (uint64_t{largest} + kRawSlack >= 65536 && !AllocZeroed(kBounceBytes, &desc->bounceBuf))) {
        FreeConvertedBuffers(desc);
        return kNoMemory;
    }
    desc->rawStripSize = static_cast<uint32_t>(rawBytes);
    desc->rawStripBytes = 0;
    if (desc->Predictor() == 2) {
        const uint64_t samples = uint64_t{plan.width} * (plan.planes > 1 ? 1 : plan.samples);
        if (!AllocZeroed((samples & 0xFFFF) + kPredSlack, &desc->auxBuf) ||
            !AllocZeroed(uint64_t{plan.unitBytes} + kPredSlack, &desc->predBuf)) {
            FreeConvertedBuffers(desc);
            return kNoMemory;
        }
    }
    status = decoder != nullptr && decoder->open != nullptr ? decoder->open(ctx) : kOk;
    if (status != kOk) {
        FreeConvertedBuffers(desc);
        return status;
    }
    return kOk;
}

Status FetchConvertedRow(StreamBlock *sb, ImageDesc *desc, uint16_t row, uint8_t *destination) {
    desc->resumePending = 0;
    const Decoder *decoder = FindDecoder(desc->Compression());
    RowPlan plan{};
    if (!GetRowPlan(desc, &plan)) return kNoMemory;
    if (decoder == nullptr || plan.rowsPerStrip == 0) return kCannotConvert;
    const uint32_t s = row / plan.rowsPerStrip;
    const uint32_t inStrip = row % plan.rowsPerStrip;
    const uint32_t unit = inStrip / plan.unitRows;
    const uint16_t rowInUnit = static_cast<uint16_t>(inStrip % plan.unitRows);
    const uint16_t used = PlanesUsed(plan);
    const uint8_t *units[kMaxPlanesUsed] = {};
    uint32_t have[kMaxPlanesUsed] = {};

    if (desc->tiled) {
        // The stored row as the tile walk assembles it, then converted.
        const FileReader reader = sb->Reader();
        const DecodeContext ctx{reader, sb->save, sb->rowsUnread, *desc};
        HGLOBAL locked[kMaxPlanesUsed] = {};
        uint64_t available[kMaxPlanesUsed] = {};
        Status status = LockTiledPlanes(ctx, decoder, row, used, units, available, locked);
        if (status != kOk) return status;
        for (uint16_t p = 0; p < used; ++p) have[p] = static_cast<uint32_t>(std::min<uint64_t>(available[p], 0xFFFFFFFFu));
        status = ConvertRow(desc, units, have, used, 0, destination, plan.rowBytes);
        for (uint16_t p = 0; p < used; ++p) GlobalUnlock(locked[p]);
        return status;
    }

    if (decoder->kind == DecoderKind::kStoredRows) {
        // Each plane's unit straight from the file; a unit the file cannot
        // give whole makes the row one it could not supply (counted once).
        uint8_t *buf = desc->stripBuf != nullptr ? static_cast<uint8_t *>(GlobalLock(desc->stripBuf)) : nullptr;
        if (buf == nullptr) return kNoMemory;
        uint32_t unread = 0;
        const FileReader reader = sb->Reader();
        const DecodeContext ctx{reader, sb->save, unread, *desc};
        const uint32_t offset = unit * plan.unitBytes;
        for (uint16_t p = 0; p < used; ++p) {
            uint8_t *at = buf + uint64_t{p} * plan.unitBytes;
            uint16_t index = 0;
            if (PlaneStrip(desc, plan, p, s, false, &index)) {
                decoder->readStored(ctx, index, offset, static_cast<uint16_t>(plan.unitBytes), at);
            } else {
                std::memset(at, 0, plan.unitBytes);
            }
            units[p] = at;
            have[p] = plan.unitBytes;
        }
        if (unread != 0) CountRowUnread(sb->rowsUnread);
        const Status status = ConvertRow(desc, units, have, used, rowInUnit, destination, plan.rowBytes);
        GlobalUnlock(desc->stripBuf);
        return status;
    }

    if (desc->rawStrip == nullptr) return kNoMemory;
    for (uint16_t p = 0; p < used; ++p)
        if (PlaneHandle(desc, p) == nullptr) return kNoMemory;
    if (s != static_cast<uint16_t>(desc->curStrip)) {
        const Status status = LoadPlanes(sb, desc, plan, decoder, s);
        if (status != kOk) return status;
    }
    if (desc->stripCutShort && inStrip >= desc->stripRowsWhole) CountRowUnread(sb->rowsUnread);

    const uint64_t offset = uint64_t{unit} * plan.unitBytes;
    uint16_t locked = 0;
    Status status = kOk;
    for (; locked < used; ++locked) {
        const uint8_t *base = static_cast<const uint8_t *>(GlobalLock(PlaneHandle(desc, locked)));
        if (base == nullptr) {
            status = kNoMemory;
            break;
        }
        units[locked] = base + offset;
        have[locked] = desc->stripBufBytes > offset ? static_cast<uint32_t>(desc->stripBufBytes - offset) : 0;
    }
    if (status == kOk) status = ConvertRow(desc, units, have, used, rowInUnit, destination, plan.rowBytes);
    for (uint16_t p = 0; p < locked; ++p) GlobalUnlock(PlaneHandle(desc, p));
    return status;
}

}  // namespace pxtiff
