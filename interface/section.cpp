// Section start and close: each image of a stream begins with its section
// kind, the load of its directory, the directories still to come pushed on the
// pending stack, its buffers, and its BitmapHeader and palette.
#include <algorithm>
#include <cstring>

#include "decode/row_convert.h"
#include "decode/strip_buffers.h"
#include "interface/host_services.h"
#include "interface/pending_stack.h"
#include "interface/stream_block.h"
#include "pxtiff.h"
#include "tiff/file_access.h"
#include "tiff/load_directory.h"
#include "tiff/status.h"
#include "tiff/tile_tags.h"

namespace pxtiff {
namespace {

constexpr int32_t kSectionKindBitmap = 4;

// The SubIFDs values in order, index 0 first; values of 0 name no directory.
void PushSubIfds(SaveArea *save, const TagRecord &subIfds) {
    if (!subIfds.present) return;
    if (!subIfds.inHandle) {
        uint32_t v = subIfds.LongValue();
        if (v != 0) PushPending(save, v);
        return;
    }
    if (subIfds.values == nullptr) return;
    const uint8_t *values = static_cast<const uint8_t *>(GlobalLock(subIfds.values));
    if (values == nullptr) return;
    // The block holds count values of the record's type; only whole LONGs are taken.
    uint64_t available = static_cast<uint64_t>(subIfds.count) * FieldTypeSize(subIfds.type) / 4;
    for (uint64_t i = 0; i < available && PendingCount(save) < kPendingMax; ++i) {
        uint32_t v = LoadU32(values + 4 * i);
        if (v != 0) PushPending(save, v);
    }
    GlobalUnlock(subIfds.values);
}

uint16_t KindFlags(uint16_t photometric, uint16_t compression, uint16_t bitsPerPixel) {
    const uint16_t greyOrBilevel = bitsPerPixel > 1 ? PX_KIND_GREY : PX_KIND_BILEVEL;
    switch (photometric) {
    case 0: return static_cast<uint16_t>(greyOrBilevel | PX_KIND_ZERO_IS_WHITE);
    case 1:
        return static_cast<uint16_t>(greyOrBilevel | ((compression >= 2 && compression <= 4) ? PX_KIND_ZERO_IS_WHITE : 0));
    case 2:
    case 5:
    case 6: return PX_KIND_RGB;
    case 3: return PX_KIND_PALETTE;
    default: return 0;
    }
}

// A converted image announces the form its delivery plan chose; every other
// image the form its stored samples have.
void SendHeader(StreamBlock *sb) {
    const ImageDesc &d = sb->desc;
    BitmapHeader h = {};
    h.size = sizeof(BitmapHeader);
    if (d.convertState != nullptr) {
        h.bitsPerPixel = d.convertedHeader.bitsPerPixel;
        h.kindFlags = d.convertedHeader.kindFlags;
        h.bandHeight = d.convertedHeader.bandHeight;
    } else {
        h.bitsPerPixel = static_cast<uint16_t>(static_cast<uint32_t>(d.SamplesPerPixel()) * d.BitsPerSample());
        h.kindFlags = KindFlags(d.Photometric(), d.Compression(), h.bitsPerPixel);
        const uint16_t c = d.Compression();
        h.bandHeight = (c >= 1 && c <= 4) ? 1 : d.RowsPerStrip();
        // A tiled image is decoded a band of tiles at a time, whatever its
        // compression (a converted one has its band in the plan's header).
        TileGeometry tiles;
        if (d.tiled && GetTileGeometry(d, &tiles)) h.bandHeight = static_cast<uint16_t>(TileBandRows(tiles, d, 0));
    }
    h.width = d.ImageWidth();
    h.height = d.ImageLength();
    h.bandWidth = d.ImageWidth();
    h.one = 1;
    OutBitmapHeader(sb, &h);
}

// The ColorMap holds n red, then n green, then n blue values. A component
// whose value lies past the values the record holds is sent as 0.
void SendPalette(StreamBlock *sb) {
    const TagRecord &map = sb->desc.Rec(kPosColorMap);
    if (!map.present) return;
    const ImageDesc::ConvertedHeader &converted = sb->desc.convertedHeader;
    if (sb->desc.convertState != nullptr && converted.paletteColours != 0) {
        // Indices delivered at another depth than stored: the colours the
        // ColorMap holds, then black up to the delivered depth.
        RowPlan plan{};
        plan.paletteStored = converted.paletteStored;
        OutPaletteOpen(sb);
        for (uint16_t i = 0; i < converted.paletteColours; ++i) {
            uint8_t rgb[3];
            DeliveredPaletteColour(&sb->desc, plan, i, rgb);
            OutPaletteColor(sb, rgb[0], rgb[1], rgb[2]);
        }
        OutPaletteClose(sb);
        return;
    }
    const uint16_t bitsPerPixel = static_cast<uint16_t>(static_cast<uint32_t>(sb->desc.SamplesPerPixel()) * sb->desc.BitsPerSample());
    const uint32_t n = bitsPerPixel >= 16 ? 0 : (1u << bitsPerPixel);

    const uint8_t *values = nullptr;
    uint64_t held = 0;  // 16-bit values readable at `values`
    if (map.inHandle) {
        if (map.values != nullptr) values = static_cast<const uint8_t *>(GlobalLock(map.values));
        if (values != nullptr) held = std::min<uint64_t>(map.count, static_cast<uint64_t>(map.count) * FieldTypeSize(map.type) / 2);
    } else {
        values = map.value;
        held = std::min<uint64_t>(map.count, 2);
    }
    auto component = [&](uint64_t index) -> uint32_t {
        return index < held ? static_cast<uint32_t>(LoadU16(values + 2 * index) >> 8) : 0;
    };

    OutPaletteOpen(sb);
    for (uint32_t i = 0; i < n; ++i) OutPaletteColor(sb, component(i), component(n + i), component(2ull * n + i));
    OutPaletteClose(sb);
    if (map.inHandle && values != nullptr) GlobalUnlock(map.values);
}

}  // namespace
}  // namespace pxtiff

using namespace pxtiff;

int16_t PX_CALL PxStreamSection(FileWrapper *fw, StreamBlock *sb) {
    sb->file = fw;
    OutSectionKind(sb, kSectionKindBitmap);
    sb->save.blankRest = 0;
    sb->save.rowsDone = 0;
    sb->save.stripPos = 0;
    sb->save.bitPos = 0;
    sb->rowsUnread = 0;
    // Releasing an empty description frees nothing, so the description is
    // released whatever loadedIfd says (a host may have set sectionIfd to 0).
    ReleaseImageDesc(&sb->desc);

    sb->loadedIfd = sb->save.sectionIfd;
    const Status status = LoadDirectory(sb->Reader(), sb->save.sectionIfd, sb->byteOrder, &sb->desc, &sb->nextIfd);
    sb->desc.resumePending = 0;
    sb->desc.sectionStatus = status;
    if (status != kOk) OutAbort(sb, 1);

    if (sb->nextIfd != 0) PushPending(&sb->save, sb->nextIfd);
    PushSubIfds(&sb->save, sb->desc.Rec(kPosSubIFDs));

    // A directory that failed to load has nothing to prepare buffers for (its
    // row size may be 0): the section is refused once, by the OutAbort above.
    if (status == kOk) {
        const Status prepared = PrepareStripBuffers(sb, &sb->desc);
        if (prepared != kOk) {
            sb->desc.sectionStatus = prepared;
            OutAbort(sb, 1);
        }
    }

    SendHeader(sb);
    SendPalette(sb);
    return 0;
}

void PX_CALL PxStreamClose(FileWrapper * /*fw*/, StreamBlock *sb) { ReleaseImageDesc(&sb->desc); }
